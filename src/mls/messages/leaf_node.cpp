/*
 * Encodes, signs and verifies leaf nodes and answers which types a leaf supports. A private body
 * encoder writes everything before the signature; the wire form appends the signature to it, while
 * the signed content appends the group position where the source calls for one. Signing and
 * verifying both build that signed content, so for update and commit leaves they must be given the
 * same group_id and leaf_index.
 */
#include "mls/messages/leaf_node.hpp"

#include <algorithm>

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls {

void Capabilities::encode(codec::Writer& w) const {
    encode_u16_list(w, versions);
    encode_u16_list(w, cipher_suites);
    encode_u16_list(w, extensions);
    encode_u16_list(w, proposals);
    encode_u16_list(w, credentials);
}

bool Capabilities::decode(codec::Reader& r) {
    return decode_u16_list(r, versions) && decode_u16_list(r, cipher_suites) && decode_u16_list(r, extensions) &&
           decode_u16_list(r, proposals) && decode_u16_list(r, credentials);
}

void Lifetime::encode(codec::Writer& w) const {
    w.u64(not_before);
    w.u64(not_after);
}

bool Lifetime::decode(codec::Reader& r) { return r.u64(not_before) && r.u64(not_after); }

void LeafNode::encode_body(codec::Writer& w) const {
    w.opaque(encryption_key);
    w.opaque(signature_key);
    credential.encode(w);
    capabilities.encode(w);
    w.u8(static_cast<std::uint8_t>(leaf_node_source));
    // Only the active source's field is written; an update leaf goes straight from the source byte
    // to the extensions, whatever lifetime and parent_hash hold.
    switch (leaf_node_source) {
        case LeafNodeSource::key_package: lifetime.encode(w); break;
        case LeafNodeSource::update: break;
        case LeafNodeSource::commit: w.opaque(parent_hash); break;
    }
    encode_list(w, extensions);
}

void LeafNode::encode(codec::Writer& w) const {
    encode_body(w);
    w.opaque(signature);
}

bool LeafNode::decode(codec::Reader& r) {
    if (!r.opaque(encryption_key) || !r.opaque(signature_key) || !credential.decode(r) || !capabilities.decode(r))
        return false;
    std::uint8_t source = 0;
    if (!r.u8(source)) return false;
    // Fields the source does not carry are left at their defaults, so that
    // decoding into a used object cannot keep stale values.
    lifetime = {};
    parent_hash.clear();
    // The raw byte is matched before the enum is set, so leaf_node_source never takes an unknown
    // value from input; a byte of 4 fails here.
    switch (source) {
        case 1:
            leaf_node_source = LeafNodeSource::key_package;
            if (!lifetime.decode(r)) return false;
            break;
        case 2: leaf_node_source = LeafNodeSource::update; break;
        case 3:
            leaf_node_source = LeafNodeSource::commit;
            if (!r.opaque(parent_hash)) return false;
            break;
        default: return r.fail(Error("mls: unknown leaf node source " + std::to_string(source)));
    }
    return decode_extension_list(r, extensions) && r.opaque(signature);
}

void LeafNode::encode_tbs(codec::Writer& w, ByteView group_id, std::uint32_t leaf_index) const {
    encode_body(w);
    // Binds the signature to one place in one group: an update signed for leaf 4 fails to verify
    // at leaf 5. A key package leaf is made before it joins a group, so it has no position to
    // bind.
    if (leaf_node_source != LeafNodeSource::key_package) {
        w.opaque(group_id);
        w.u32(leaf_index);
    }
}

Status LeafNode::sign(const crypto::CipherSuite& cs, ByteView signature_private, ByteView group_id,
                      std::uint32_t leaf_index) {
    codec::Writer w;
    encode_tbs(w, group_id, leaf_index);
    TV_TRY(tbs, std::move(w).finish());
    TV_TRY(sig, crypto::sign_with_label(cs, signature_private, "LeafNodeTBS", *tbs));
    signature = std::move(*sig);
    return {};
}

bool LeafNode::verify(const crypto::CipherSuite& cs, ByteView group_id, std::uint32_t leaf_index) const {
    codec::Writer w;
    encode_tbs(w, group_id, leaf_index);
    auto tbs = std::move(w).finish();
    // The key is the leaf's own signature_key, so success does not show that the key belongs to a
    // particular member.
    return tbs && crypto::verify_with_label(cs, signature_key, "LeafNodeTBS", *tbs, signature);
}

namespace {
bool listed(const std::vector<std::uint16_t>& list, std::uint16_t t) {
    return std::find(list.begin(), list.end(), t) != list.end();
}
}  // namespace

bool LeafNode::supports_extension(ExtensionType t) const {
    // The extensions of RFC 9420 itself are supported by every member.
    const bool by_default = t >= extension_types::application_id && t <= extension_types::external_senders;
    return by_default || listed(capabilities.extensions, t);
}

bool LeafNode::supports_proposal(ProposalType t) const {
    // The range test relies on the standard types being numbered without gaps, from add to
    // group_context_extensions.
    const bool by_default = t >= proposal_types::add && t <= proposal_types::group_context_extensions;
    return by_default || listed(capabilities.proposals, t);
}

// Credentials have no default types: even basic must be listed explicitly.
bool LeafNode::supports_credential(CredentialType t) const { return listed(capabilities.credentials, t); }

}  // namespace tv::mls
