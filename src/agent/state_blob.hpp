#pragma once
// The state blob: the whole keystore as JSON text, one array of [key, value]
// pairs, each side an array of byte values in decimal:
//   [[[65,66],[7]],[[1],[]]]
// Written compactly; read with JSON white space allowed anywhere. The order
// of entries carries no meaning, and when a key repeats the later entry wins.
//
// Every stateful operation reads and writes a blob, so both directions are
// hand-written single passes without per-number allocations.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

// Adds the blob's entries to `into` (replacing values under equal keys).
// On failure `into` may hold part of the entries; the error text describes
// the fault and its line and column.
Status unpack_state_blob(std::string_view text, mls::MemoryStorage::Map& into);

// As unpack_state_blob into the storage, with every value in the compact
// spelling left as a view into `text`, decoded only when read (`text` must
// outlive the storage's use of it and stay unchanged). Checking that
// spelling is all the reading such a value gets here, so the outcome and
// every error text are those of unpack_state_blob.
Status unpack_state_blob_deferred(std::string_view text, mls::MemoryStorage& into);

Bytes pack_state_blob(const mls::MemoryStorage& storage);

}  // namespace tv::agent
