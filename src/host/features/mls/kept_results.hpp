#pragma once
// The page records of the operations whose results the keystore keeps
// (journal.hpp), as bytes and back: the record's own JSON.
#include <optional>

#include "common/bytes.hpp"
#include "host/features/mls/records.hpp"

namespace tv::host::mls {

Bytes encode_kept(const NativeProcessIncoming& r);
Bytes encode_kept(const NativeJoinGroup& r);

// nullopt for bytes that do not hold such a record (kept by another build).
template <class Record>
std::optional<Record> decode_kept(ByteView bytes);
template <>
std::optional<NativeProcessIncoming> decode_kept<NativeProcessIncoming>(ByteView bytes);
template <>
std::optional<NativeJoinGroup> decode_kept<NativeJoinGroup>(ByteView bytes);

}  // namespace tv::host::mls
