// Secrets do not go back to the heap readable: during a watched run every
// block the program frees is copied aside before it is released, and
// afterwards the copies are searched for the run's secrets in every form
// they take on the way (raw bytes, the state blob's decimal text, base64).
//
// This program replaces the global allocation functions for that, so it
// runs on its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/dispatch.hpp"
#include "common/base64.hpp"
#include "support/temp_dir.hpp"

namespace {

// Freed blocks of the watched run, kept in memory of plain malloc so that
// keeping them does not feed the watch.
struct FreedBlock {
    char* data;
    std::size_t size;
};
std::atomic<bool> g_watching{false};
FreedBlock* g_freed = nullptr;
std::size_t g_freed_count = 0;
constexpr std::size_t kMaxFreed = 1 << 20;

void keep_copy(void* p) {
    if (!g_watching.load(std::memory_order_relaxed) || p == nullptr || g_freed_count == kMaxFreed) return;
    const std::size_t n = malloc_usable_size(p);
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy == nullptr) return;
    std::memcpy(copy, p, n);
    g_freed[g_freed_count++] = {copy, n};
}

}  // namespace

// Our operator new is malloc, so its memory goes back with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
    keep_copy(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace tv::agent {
namespace {

using nlohmann::json;

// Runs `body` with the watch on.
template <class Body>
void watched(Body&& body) {
    g_freed = static_cast<FreedBlock*>(std::calloc(kMaxFreed, sizeof(FreedBlock)));
    g_freed_count = 0;
    g_watching = true;
    body();
    g_watching = false;
}

// Runs one command in process with the watch on; gives the reply.
std::string watched_run(const std::string& command) {
    std::string input = command;
    std::string reply;
    watched([&] { reply = handle_request(std::move(input)); });
    return reply;
}

// How many freed blocks of the last watched run hold `needle`; frees them.
std::size_t freed_blocks_holding(const std::vector<std::string>& needles) {
    std::size_t hits = 0;
    for (std::size_t i = 0; i < g_freed_count; ++i) {
        for (const auto& needle : needles) {
            if (memmem(g_freed[i].data, g_freed[i].size, needle.data(), needle.size()) != nullptr) {
                ++hits;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < g_freed_count; ++i) std::free(g_freed[i].data);
    std::free(g_freed);
    g_freed = nullptr;
    return hits;
}

std::string decimal_list(ByteView b) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s;
}

// The middle of the base64 of `text` at each of its three alignments, so
// that the secret is found inside any longer base64 text that carries it.
std::vector<std::string> base64_forms(const std::string& text) {
    std::vector<std::string> forms;
    for (int shift = 0; shift < 3; ++shift) {
        const std::string encoded = base64::encode(as_bytes(std::string(shift, 'x') + text));
        forms.push_back(encoded.substr(8, encoded.size() - 16));
    }
    return forms;
}

// The watch itself: a secret freed without a wipe is seen, a wiped one is not.
TEST(SecretWipe, TheWatchSeesWhatIsFreed) {
    const std::string secret = "a secret of forty bytes, more or less...";
    watched([&] { std::string copy = secret; });
    EXPECT_EQ(freed_blocks_holding({secret}), 1u);
    watched([&] {
        std::string copy = secret;
        secure_wipe(copy.data(), copy.size());
    });
    EXPECT_EQ(freed_blocks_holding({secret}), 0u);
}

TEST(SecretWipe, TheStateLeavesNoCopyBehind) {
    // A keystore entry whose value is a secret of our choosing.
    Bytes secret(48);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string blob = "[[[1,2,3],[" + decimal_list(secret) + "]]]";
    const std::string reply = watched_run(R"({"op":"create_identity","device_id":"d","prev_state":")" +
                                          base64::encode(as_bytes(blob)) + "\"}");
    std::vector<std::string> forms = base64_forms(decimal_list(secret));
    forms.push_back(std::string(secret.begin(), secret.end()));
    forms.push_back(decimal_list(secret));
    EXPECT_EQ(freed_blocks_holding(forms), 0u);
    EXPECT_TRUE(json::parse(reply).value("ok", false)) << reply.substr(0, 200);
}

TEST(SecretWipe, MediaKeysLeaveNoCopyBehind) {
    test::TempDir dir;
    test::spit(dir.path() / "in", "a picture");
    const std::string enc_reply = watched_run(
        json{{"op", "encrypt_media_file"}, {"input_path", (dir.path() / "in").string()},
             {"output_path", (dir.path() / "enc").string()}, {"chunk_size", 0}}.dump());
    const json enc = json::parse(enc_reply);
    ASSERT_TRUE(enc.value("ok", false)) << enc_reply;
    const std::string key_b64 = enc["result"]["key"];
    const Bytes key = *base64::decode(key_b64);
    EXPECT_EQ(freed_blocks_holding({std::string(key.begin(), key.end()), key_b64}), 0u);

    const std::string dec_reply = watched_run(
        json{{"op", "decrypt_media_file"}, {"input_path", (dir.path() / "enc").string()},
             {"output_path", (dir.path() / "out").string()}, {"key", key_b64}}.dump());
    ASSERT_TRUE(json::parse(dec_reply).value("ok", false)) << dec_reply;
    EXPECT_EQ(freed_blocks_holding({std::string(key.begin(), key.end()), key_b64}), 0u);
}

}  // namespace
}  // namespace tv::agent
