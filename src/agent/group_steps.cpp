#include "agent/group_steps.hpp"

#include <ctime>

#include "common/text.hpp"
#include "mls/group/group_store.hpp"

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
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

mls::Lifetime leaf_lifetime(std::uint64_t now) {
    mls::Lifetime l;
    l.not_before = now > kLeafNotBeforeSlack ? now - kLeafNotBeforeSlack : 0;
    l.not_after = now + kLeafLifetime;
    return l;
}

mls::group::MemberIdentity member_identity(std::string_view device_id, const SignerKeyPair& signer) {
    return {mls::Credential::basic(Bytes(device_id.begin(), device_id.end())), signer.public_key(), signer.seed()};
}

std::expected<mls::group::Group, AgentError> load_group(const mls::Storage& keystore, ByteView group_id) {
    auto loaded = mls::group::load_group(keystore, group_id);
    if (!loaded) return std::unexpected(AgentError::keystore("load group: " + loaded.error().text()));
    if (!*loaded) return std::unexpected(AgentError::group_not_found());
    return std::move(**loaded);
}

std::expected<void, AgentError> check_own_leaf(const mls::group::Group& group, ByteView signature_public_key) {
    const auto& tree = group.tree();
    const auto own = group.own_leaf();
    if (own >= tree.n_leaves() || !tree.leaf(own)) return std::unexpected(AgentError::mls("own leaf missing"));
    if (!equal_ct(tree.leaf(own)->signature_key, signature_public_key))
        return std::unexpected(AgentError::leaf_key_mismatch());
    return {};
}

std::expected<mls::MLSMessage, AgentError> parse_mls_message(ByteView bytes) {
    auto message = mls::decode_from_bytes<mls::MLSMessage>(bytes);
    if (!message || message->version != mls::ProtocolVersion::mls10)
        return std::unexpected(AgentError::malformed_message());
    return std::move(*message);
}

std::optional<std::string_view> leaf_device_id(const mls::LeafNode& leaf) {
    const auto& c = leaf.credential;
    if (c.credential_type != mls::credential_types::basic) return std::nullopt;
    const std::string_view id(reinterpret_cast<const char*>(c.identity.data()), c.identity.size());
    if (!valid_utf8(id)) return std::nullopt;
    return id;
}

std::expected<Bytes, AgentError> encode_message(const mls::MLSMessage& message, std::string_view prefix) {
    auto bytes = mls::encode_to_bytes(message);
    if (!bytes) return std::unexpected(AgentError::mls(std::string(prefix) + bytes.error().text()));
    return std::move(*bytes);
}

std::expected<void, AgentError> store_group(mls::Storage& keystore, const mls::group::Group& group) {
    if (auto s = mls::group::save_group(keystore, group); !s)
        return std::unexpected(AgentError::keystore("save group: " + s.error().text()));
    return {};
}

}  // namespace tv::agent
