#pragma once
// Steps the group operations share: the configuration every group of this
// device gets, its leaf lifetime, loading a group and checking that this
// device's leaf in it carries the identity the caller names, and reading an
// MLSMessage that must use every byte.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_error.hpp"
#include "agent/signer.hpp"
#include "common/bytes.hpp"
#include "mls/group/group.hpp"
#include "mls/group/key_packages.hpp"
#include "mls/messages/mls_message.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

// Ciphertext only, no padding, no past epochs, no resumption PSKs, 5 keys
// kept for late messages, at most 1000 generations ahead, trees in Welcomes.
mls::group::GroupConfig agent_group_config();

// From an hour before `now` (seconds since the epoch) to 84 days after.
mls::Lifetime leaf_lifetime(std::uint64_t now);
std::uint64_t now_seconds();

// This device in a leaf: basic credential of `device_id` and the signer.
mls::group::MemberIdentity member_identity(std::string_view device_id, const SignerKeyPair& signer);

// GroupNotFound when absent; Keystore "load group: ..." when unreadable.
std::expected<mls::group::Group, AgentError> load_group(const mls::Storage& keystore, ByteView group_id);

// Mls "own leaf missing" or LeafKeyMismatch unless this device's leaf
// carries `signature_public_key`.
std::expected<void, AgentError> check_own_leaf(const mls::group::Group& group, ByteView signature_public_key);

// One MLS 1.0 message using every byte of `bytes`; MalformedMessage otherwise.
std::expected<mls::MLSMessage, AgentError> parse_mls_message(ByteView bytes);

// The device id a leaf stands for: the identity of a basic credential when
// it is valid UTF-8, none otherwise.
std::optional<std::string_view> leaf_device_id(const mls::LeafNode& leaf);

// The MLSMessage encoding of `message`; Mls `prefix` + description on failure.
std::expected<Bytes, AgentError> encode_message(const mls::MLSMessage& message, std::string_view prefix);

// Stores the group's records back into the keystore; Keystore "save group: ..." on failure.
std::expected<void, AgentError> store_group(mls::Storage& keystore, const mls::group::Group& group);

}  // namespace tv::agent
