// How the state blob's cost compares with the agent's own start-up: the host
// starts sealwright once per operation, so unpacking and packing a large
// state should cost about as much as starting the program, not many times it.
//
// Prints the median wall time of
//   - unpack + pack of a ~2 MB blob (in process),
//   - a bare `version` run of the sealwright program,
//   - a whole `create_identity` run carrying that blob in and out,
// and the ratios to the `version` run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent_spawn.hpp"
#include "agent/state_blob.hpp"
#include "common/base64.hpp"
#include "common/strict_json.hpp"

namespace {

using tv::bench::median_ms;
using tv::bench::run_agent;
using tv::bench::time_runs;

// A keystore shaped like a real one: short keys, JSON-ish values of a few
// hundred bytes, packed to at least `target` bytes of text.
std::string make_blob(std::size_t target) {
    std::mt19937 rng(42);
    tv::mls::MemoryStorage store;
    std::size_t estimate = 0;
    for (std::uint32_t i = 0; estimate < target; ++i) {
        std::string key = "EncryptionKeyPair{\"value\":{\"vec\":[" + std::to_string(i) + "]}}";
        key.append("\x00\x01", 2);
        tv::Bytes value(200 + rng() % 200);
        for (auto& b : value) b = static_cast<std::uint8_t>(rng());
        // Packed length: each byte's decimal digits and a comma, plus brackets.
        estimate += 6;
        for (unsigned char c : key) estimate += c >= 100 ? 4 : c >= 10 ? 3 : 2;
        for (std::uint8_t b : value) estimate += b >= 100 ? 4 : b >= 10 ? 3 : 2;
        store.put(tv::Bytes(key.begin(), key.end()), std::move(value));
    }
    return std::string(tv::as_chars(tv::agent::pack_state_blob(store)));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string blob = make_blob(2'000'000);

    const double blob_ms = median_ms(time_runs(runs, [&] {
        tv::mls::MemoryStorage store;
        if (!tv::agent::unpack_state_blob(blob, store.unsynchronized_map())) std::abort();
        const tv::Bytes again = tv::agent::pack_state_blob(store);
        if (again.size() != blob.size()) std::abort();
    }));

    const double version_ms = median_ms(time_runs(runs, [] {
        if (run_agent("{\"op\":\"version\"}").find("\"ok\":true") == std::string::npos) std::abort();
    }));

    const std::string identity_cmd = "{\"op\":\"create_identity\",\"device_id\":\"bench\",\"prev_state\":\"" +
                                     tv::base64::encode(tv::as_bytes(blob)) + "\"}";
    // Where a whole run's time goes besides the blob itself.
    const std::string encoded = tv::base64::encode(tv::as_bytes(blob));
    const double read_json_ms = median_ms(time_runs(runs, [&] {
        if (!tv::json::read_strict_members(identity_cmd)) std::abort();
    }));
    const double decode_ms = median_ms(time_runs(runs, [&] {
        if (!tv::base64::decode(encoded)) std::abort();
    }));
    const double encode_ms = median_ms(time_runs(runs, [&] {
        if (tv::base64::encode(tv::as_bytes(blob)).size() != encoded.size()) std::abort();
    }));
    const double identity_in_process_ms = median_ms(time_runs(runs, [&] {
        if (tv::agent::handle_request(identity_cmd).find("\"ok\":true") == std::string::npos) std::abort();
    }));
    const double identity_ms = median_ms(time_runs(runs, [&] {
        if (run_agent(identity_cmd).find("\"ok\":true") == std::string::npos) std::abort();
    }));

    std::printf("state blob: %zu bytes of text, %d runs each (medians)\n", blob.size(), runs);
    std::printf("unpack+pack of the blob:            %8.3f ms\n", blob_ms);
    std::printf("sealwright version run:             %8.3f ms\n", version_ms);
    std::printf("create_identity w/ blob, in process:%8.3f ms\n", identity_in_process_ms);
    std::printf("  parts: strict JSON read of command%8.3f ms\n", read_json_ms);
    std::printf("         base64 decode of the state %8.3f ms\n", decode_ms);
    std::printf("         base64 encode of the state %8.3f ms\n", encode_ms);
    std::printf("sealwright create_identity w/ blob: %8.3f ms\n", identity_ms);
    std::printf("ratio unpack+pack / version run:    %8.2f\n", blob_ms / version_ms);
    std::printf("ratio create_identity / version:    %8.2f\n", identity_ms / version_ms);
    return 0;
}
