#pragma once
// The results of recent MLS operations that cannot be run twice (a message
// decrypted, a Welcome joined: the keys they use are gone afterwards). They
// are kept with the state those operations produced, in the same file, so
// asking again with the same input after a crash or a lost answer gives the
// first result instead of an error.
//
// Each result is sealed once, when it is added, bound to its key; later
// saves copy the sealed bytes as they are. Bounded by count and by sealed
// bytes, oldest dropped first; the newest entry always stays, however large.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::keystore {

// A batch of incoming messages (up to 100 of up to 64 KiB each) fits twice,
// with room for the commits and Welcomes between them.
inline constexpr std::size_t kJournalMaxEntries = 256;
inline constexpr std::size_t kJournalMaxBytes = std::size_t{16} << 20;

// SHA-256 of the operation's name and its inputs, each length-prefixed, so
// that no two different inputs share a key.
using JournalKey = std::array<std::uint8_t, 32>;
Result<JournalKey> journal_key(std::string_view op, std::initializer_list<ByteView> inputs);

struct JournalEntry {
    JournalKey key{};
    Bytes sealed;  // nonce | ciphertext | tag of the result
};

class Journal {
public:
    Journal() = default;
    Journal(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

    const JournalEntry* find(const JournalKey& key) const;
    // Appends (replacing an entry of the same key), then drops the oldest
    // entries until both bounds hold again.
    void add(JournalEntry entry);

    const std::deque<JournalEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t sealed_bytes() const { return bytes_; }

private:
    std::size_t max_entries_ = kJournalMaxEntries;
    std::size_t max_bytes_ = kJournalMaxBytes;
    std::deque<JournalEntry> entries_;  // oldest first
    std::size_t bytes_ = 0;
};

}  // namespace tv::host::keystore
