/*
 * Computes the keys of operation results and keeps the sealed results in a bounded list. find()
 * and add() compare keys one by one along the deque. bytes_ must equal the sum of the sealed
 * sizes, so each insertion and removal adjusts it too.
 */
#include "host/features/mls/keystore/journal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tv::host::keystore {
namespace {

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The 8-byte big-endian length keeps field borders in the hash: "ab", "c" and "a", "bc" join to
// the same text but differ in their lengths.
bool update_prefixed(EVP_MD_CTX* ctx, ByteView data) {
    std::uint8_t len[8];
    const std::uint64_t n = data.size();
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
    return EVP_DigestUpdate(ctx, len, sizeof len) == 1 && EVP_DigestUpdate(ctx, data.data(), data.size()) == 1;
}

}  // namespace

Result<JournalKey> journal_key(std::string_view op, std::initializer_list<ByteView> inputs) {
    DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 && update_prefixed(ctx.get(), as_bytes(op));
    // Once ok is false no further update runs, so a context that could not be created is never
    // used.
    for (const auto& in : inputs) ok = ok && update_prefixed(ctx.get(), in);
    JournalKey key{};
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), key.data(), &len) != 1 || len != key.size()) {
        return fail("keystore: hash of the operation's input failed");
    }
    return key;
}

const JournalEntry* Journal::find(const JournalKey& key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const JournalEntry& e) { return e.key == key; });
    return it == entries_.end() ? nullptr : &*it;
}

void Journal::add(JournalEntry entry) {
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const JournalEntry& e) { return e.key == entry.key; });
    // The replacement goes to the back, so it counts as the newest entry.
    if (same != entries_.end()) {
        bytes_ -= same->sealed.size();
        entries_.erase(same);
    }
    bytes_ += entry.sealed.size();
    entries_.push_back(std::move(entry));
    // With a limit of 100 bytes and entries of 60 and 30, adding 50 makes 140; dropping the 60
    // leaves 80 and stops. The size test spares the entry just added.
    while (entries_.size() > 1 && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
        bytes_ -= entries_.front().sealed.size();
        entries_.pop_front();
    }
}

}  // namespace tv::host::keystore
