#pragma once
// The steps every stateful operation shares: the ciphersuite gate, and moving
// the keystore in from prev_state and out as the new state blob.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent/agent_error.hpp"
#include "common/bytes.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

// The one ciphersuite the agent speaks: MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
inline constexpr std::uint16_t kCiphersuite = 1;

// Operations that take a ciphersuite run this first, before load_state.
std::expected<void, AgentError> require_ciphersuite(std::uint64_t requested);

// Fills `keystore` (expected empty) from the decoded prev_state; absent
// means an empty keystore. Takes the blob over and wipes it once unpacked:
// it holds private keys, and its memory is the next buffer's.
std::expected<void, AgentError> load_state(std::optional<Bytes> prev_state, mls::MemoryStorage& keystore);

// The new state blob.
std::expected<std::string, AgentError> save_state(const mls::MemoryStorage& keystore);

}  // namespace tv::agent
