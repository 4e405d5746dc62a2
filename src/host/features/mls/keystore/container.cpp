/*
 * Packs the state blob and the journal's results into one file and takes it apart again. Each
 * write seals the index and the state together, while results were sealed earlier by
 * seal_journal_entry() and are only copied behind them. Reading must open the main section first,
 * because its index tells where each result ends. The results come back still sealed, and
 * open_journal_entry() opens them one by one.
 */
#include "host/features/mls/keystore/container.hpp"

#include <algorithm>

#include "host/features/mls/keystore/seal.hpp"

namespace tv::host::keystore {
namespace {

// A 32-byte journal key and the u32 length of its sealed result.
constexpr std::size_t kIndexEntryBytes = 32 + 4;
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;

void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Sealing and opening must both build the same bytes here. Since the key is part of them, a sealed
// result placed under another entry's key does not open.
Bytes entry_associated(const JournalKey& key) {
    Bytes ad(kJournalMagic.begin(), kJournalMagic.end());
    ad.insert(ad.end(), key.begin(), key.end());
    return ad;
}

Error damaged() { return Error("sealed keystore file cannot be opened (damaged, or sealed under another key)"); }

}  // namespace

bool looks_journaled(ByteView data) {
    return data.size() >= kJournalMagic.size() && std::equal(kJournalMagic.begin(), kJournalMagic.end(), data.begin());
}

Result<Bytes> write_container(ByteView key, ByteView state, const Journal& journal) {
    const auto& entries = journal.entries();
    if (entries.size() > kMaxU32) return fail("seal: journal too large");
    Bytes index;
    index.reserve(4 + entries.size() * kIndexEntryBytes);
    put_u32(index, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        if (e.sealed.size() > kMaxU32) return fail("seal: journal entry too large");
        index.insert(index.end(), e.key.begin(), e.key.end());
        put_u32(index, static_cast<std::uint32_t>(e.sealed.size()));
    }
    // The length is written before sealing, so it is computed ahead: two entries and a 100-byte
    // state give an index of 4 + 2 x 36 = 76 bytes, hence kSealOverhead + 176.
    const std::size_t main_len = kSealOverhead + index.size() + state.size();
    if (main_len > kMaxU32) return fail("seal: blob too large");

    Bytes out(kJournalMagic.begin(), kJournalMagic.end());
    out.reserve(kJournalMagic.size() + 4 + main_len + journal.sealed_bytes());
    put_u32(out, static_cast<std::uint32_t>(main_len));
    if (auto st = seal_append(out, key, as_bytes(kJournalMagic), {index, state}); !st) return fail(st.error());
    // Must follow the order of the index, which records lengths but no offsets.
    for (const auto& e : entries) out.insert(out.end(), e.sealed.begin(), e.sealed.end());
    return out;
}

Result<OpenedContainer> open_container(ByteView key, ByteView file) {
    if (!looks_journaled(file)) return fail("not a sealed keystore file");
    ByteView rest = file.subspan(kJournalMagic.size());
    if (rest.size() < 4) return fail("sealed keystore file is truncated");
    const std::size_t main_len = get_u32(rest.data());
    rest = rest.subspan(4);
    if (rest.size() < main_len) return fail("sealed keystore file is truncated");
    auto main = unseal_section(key, as_bytes(kJournalMagic), rest.first(main_len));
    if (!main) return fail(main.error());
    rest = rest.subspan(main_len);

    // Authenticated from here on: a mismatch below is a fault of the writer
    // or a file cut short, not a forgery.
    Bytes& plain = *main;
    if (plain.size() < 4) return fail(damaged());
    const std::size_t count = get_u32(plain.data());
    // Dividing avoids an overflow in count times entry size and bounds the loop below: 80 plain
    // bytes have room for 76 / 36 = 2 entries, so a count of 3 is refused.
    if ((plain.size() - 4) / kIndexEntryBytes < count) return fail(damaged());
    const std::size_t index_end = 4 + count * kIndexEntryBytes;

    OpenedContainer out{{}, Journal()};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = plain.data() + 4 + i * kIndexEntryBytes;
        JournalEntry entry;
        std::copy(at, at + 32, entry.key.begin());
        const std::size_t len = get_u32(at + 32);
        if (rest.size() < len) return fail("sealed keystore file is truncated");
        entry.sealed.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(len));
        rest = rest.subspan(len);
        // Entries arrive oldest first, so the journal keeps its age order. It has the default
        // bounds, and add() drops the oldest entries of a file that exceeds them.
        out.journal.add(std::move(entry));
    }
    // Leftover bytes mean that the index and the file disagree about the results.
    if (!rest.empty()) return fail(damaged());
    // What follows the index is the state, so cutting the front off leaves it in the same buffer;
    // an empty state is accepted.
    plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(index_end));
    out.state = std::move(plain);
    return out;
}

Result<JournalEntry> seal_journal_entry(ByteView key, const JournalKey& entry_key, ByteView result) {
    JournalEntry entry;
    entry.key = entry_key;
    entry.sealed.reserve(kSealOverhead + result.size());
    if (auto st = seal_append(entry.sealed, key, entry_associated(entry_key), {result}); !st) return fail(st.error());
    return entry;
}

Result<Bytes> open_journal_entry(ByteView key, const JournalEntry& entry) {
    return unseal_section(key, entry_associated(entry.key), entry.sealed);
}

}  // namespace tv::host::keystore
