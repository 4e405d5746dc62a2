#pragma once
// The keystore file when it carries a journal of results beside the state
// blob (a file without one stays in the single-section "TVK1" form):
//
//   "TVK2" | u32 length of the main section | main section | results
//
// The main section is sealed with "TVK2" as its associated data; inside it,
// u32 count | count x (32-byte key | u32 sealed length) | the state blob.
// Then each result as journal.hpp seals it, in the listed order and
// lengths, bound to "TVK2" and its key; nothing may follow the last one.
// Integers are big-endian.
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/features/mls/keystore/journal.hpp"

namespace tv::host::keystore {

inline constexpr std::string_view kJournalMagic = "TVK2";

bool looks_journaled(ByteView data);

struct OpenedContainer {
    Bytes state;
    Journal journal;
};

// Each save seals the state and the index once; the results are copied.
Result<Bytes> write_container(ByteView key, ByteView state, const Journal& journal);
Result<OpenedContainer> open_container(ByteView key, ByteView file);

Result<JournalEntry> seal_journal_entry(ByteView key, const JournalKey& entry_key, ByteView result);
Result<Bytes> open_journal_entry(ByteView key, const JournalEntry& entry);

}  // namespace tv::host::keystore
