/*
 * Supplies the pieces that group operations build on: fixed group settings, a leaf validity window
 * computed from a clock reading, this device's member identity, and the conversion of messages to
 * and from bytes. The MLS library does the encoding and decoding; the code here adds the version
 * check, the error wording and the UTF-8 check on device ids.
 */
#include "agent/group_steps.hpp"

#include <ctime>

#include "agent/errors.hpp"
#include "common/text.hpp"

namespace tv::agent {
namespace {

constexpr std::uint64_t kLeafNotBeforeSlack = 3600;          // an hour of clock skew
constexpr std::uint64_t kLeafLifetime = 84ull * 24 * 3600;  // 84 days

}  // namespace

mls::group::GroupConfig agent_group_config() {
    mls::group::GroupConfig c;
    c.ratchet_limits.max_skipped = 5;
    c.ratchet_limits.max_forward = 1000;
    c.resumption_epochs = 0;
    c.ciphertext_only = true;
    c.padding_block = 0;
    c.max_past_epochs = 0;
    c.ratchet_tree_extension = true;
    return c;
}

std::uint64_t now_seconds() {
    const std::time_t t = std::time(nullptr);
    // std::time reports failure as -1, which becomes 0 here instead of a huge unsigned value.
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

mls::Lifetime leaf_lifetime(std::uint64_t now) {
    mls::Lifetime l;
    // Clamped because unsigned subtraction would wrap: now = 1000 gives 0, now = 10000 gives 6400.
    l.not_before = now > kLeafNotBeforeSlack ? now - kLeafNotBeforeSlack : 0;
    l.not_after = now + kLeafLifetime;
    return l;
}

mls::group::MemberIdentity member_identity(std::string_view device_id, const SignerKeyPair& signer) {
    return {mls::Credential::basic(Bytes(device_id.begin(), device_id.end())), signer.public_key(), signer.seed()};
}

Result<mls::MLSMessage> parse_mls_message(ByteView bytes) {
    auto message = mls::decode_from_bytes<mls::MLSMessage>(bytes);
    if (!message || message->version != mls::ProtocolVersion::mls10) return fail(kMalformedMessage);
    return std::move(*message);
}

Result<Bytes> encode_message(const mls::MLSMessage& message, std::string_view step) {
    auto bytes = mls::encode_to_bytes(message);
    if (!bytes) return fail(mls_error(step, std::move(bytes.error())));
    return std::move(*bytes);
}

std::optional<std::string_view> credential_device_id(const mls::Credential& c) {
    if (c.credential_type != mls::credential_types::basic) return std::nullopt;
    // The view points into the credential's own identity bytes, so the result must not outlive c
    // or a change to its identity.
    const std::string_view id(reinterpret_cast<const char*>(c.identity.data()), c.identity.size());
    if (!valid_utf8(id)) return std::nullopt;
    return id;
}

}  // namespace tv::agent
