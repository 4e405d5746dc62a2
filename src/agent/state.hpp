#pragma once
// Moving the keystore in from prev_state and out as the new state blob, and
// the ciphersuite gate that comes before both.
#include <cstdint>
#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

// The one ciphersuite the agent speaks: MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
inline constexpr std::uint16_t kCiphersuite = 1;

// Operations that take a ciphersuite run this first, before load_state.
Status require_ciphersuite(std::int64_t requested);

// Fills `keystore` (expected empty) from the decoded prev_state; absent
// means an empty keystore. The blob is moved into `backing`, which must
// outlive the keystore's use: values are read from its text only when
// asked for. It holds private keys, so the caller wipes it when done.
Status load_state(std::optional<Bytes> prev_state, mls::MemoryStorage& keystore, Bytes& backing);

// The new state blob.
Bytes save_state(const mls::MemoryStorage& keystore);

}  // namespace tv::agent
