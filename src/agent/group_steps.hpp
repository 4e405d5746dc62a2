#pragma once
// What the group operations share besides their preamble (session.hpp): the
// configuration every group of this device gets, its leaf lifetime, this
// device as a member, and reading and writing MLSMessages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/signer.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"
#include "mls/group/key_packages.hpp"
#include "mls/messages/mls_message.hpp"

namespace tv::agent {

// Ciphertext only, no padding, no past epochs, no resumption PSKs, 5 keys
// kept for late messages, at most 1000 generations ahead, trees in Welcomes.
mls::group::GroupConfig agent_group_config();

// From an hour before `now` (seconds since the epoch) to 84 days after.
mls::Lifetime leaf_lifetime(std::uint64_t now);
std::uint64_t now_seconds();

// This device in a leaf: basic credential of `device_id` and the signer.
mls::group::MemberIdentity member_identity(std::string_view device_id, const SignerKeyPair& signer);

// One MLS 1.0 message using every byte of `bytes`; kMalformedMessage otherwise.
Result<mls::MLSMessage> parse_mls_message(ByteView bytes);

// The MLSMessage encoding of `message`; an MLS error with `step` on failure.
Result<Bytes> encode_message(const mls::MLSMessage& message, std::string_view step);

// The device id a credential stands for: the identity of a basic credential
// when it is valid UTF-8, none otherwise.
std::optional<std::string_view> credential_device_id(const mls::Credential& credential);
inline std::optional<std::string_view> leaf_device_id(const mls::LeafNode& leaf) {
    return credential_device_id(leaf.credential);
}

}  // namespace tv::agent
