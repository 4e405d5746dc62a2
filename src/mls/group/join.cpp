// Joining from a Welcome (RFC 9420 §12.4.3.1).
#include <ctime>

#include "mls/crypto/mls_crypto.hpp"
#include "mls/group/group.hpp"
#include "mls/schedule/transcript_hash.hpp"
#include "mls/tree/tree_hash.hpp"
#include "mls/tree/tree_validation.hpp"

namespace tv::mls::group {
namespace {

// Wipes the decrypted group secrets on every path out of join().
struct SecretsGuard {
    // The guard holds a reference, so the secrets it names must outlive it; join() declares it
    // after `decoded` for that reason, and locals are destroyed in reverse order.
    GroupSecrets& s;
    ~SecretsGuard() { s.wipe(); }
};

// A tree inside the GroupInfo takes precedence, and `supplied` is looked at only when the
// extension is absent. The supplied tree is copied, so the caller's own stays as it was. Whether
// the tree belongs to this group is settled in join(), by its root hash.
Result<tree::RatchetTree> tree_for(const GroupInfo& gi, const tree::RatchetTree* supplied) {
    if (const Extension* ext = find_extension(gi.extensions, extension_types::ratchet_tree)) {
        TV_TRY(message, ratchet_tree_of(*ext));
        return tree::RatchetTree::from_message(std::move(*message));
    }
    if (supplied == nullptr) return fail(kNoRatchetTree);
    return *supplied;
}

// The private keys the joiner holds: its leaf, and from the path secret the
// nodes of the signer's filtered direct path from the lowest common
// ancestor up to the root.
Result<tree::PathPrivateKeys> joiner_keys(const crypto::CipherSuite& cs, const tree::RatchetTree& t,
                                          tree::LeafIndex me, tree::LeafIndex signer, ByteView encryption_priv,
                                          const std::optional<Bytes>& path_secret) {
    tree::PathPrivateKeys keys(me);
    keys.set(tree::leaf_to_node(me), Secret(encryption_priv));
    if (path_secret) {
        if (signer == me) return fail(kWelcomeInvalid);
        // In a tree of four leaves, joiner leaf 2 and signer leaf 3 are nodes 4 and 6, which meet
        // at node 5; the loop below then sets keys for node 5 and the root, node 3. For joiner
        // leaf 0 they meet at node 3, and only the root gets a key.
        const tree::NodeIndex lca = tree::common_ancestor(tree::leaf_to_node(me), tree::leaf_to_node(signer));
        const auto path = t.filtered_direct_path(signer);
        auto it = std::find(path.begin(), path.end(), lca);
        if (it == path.end()) return fail(kWelcomeInvalid);
        Secret secret(*path_secret);
        for (; it != path.end(); ++it) {
            TV_TRY_STATUS(keys.set_from_path_secret(cs, *it, secret));
            // Each node's path secret yields its parent's, so the one secret in the Welcome is
            // enough for the whole way up. The value derived after the last node is not used.
            TV_TRY(next, crypto::derive_secret(cs, secret, "path"));
            secret = Secret(std::move(*next));
        }
    }
    TV_TRY_STATUS(keys.check_against(cs, t));
    return keys;
}

}  // namespace

// Opens the Welcome in layers: the init key gives this member's group secrets, and the joiner
// secret mixed with the PSKs gives the key to the GroupInfo. The Group object is built only after
// the signature, tree and confirmation tag checks have passed, so a failure returns an error and
// no half-joined group.
Result<Group> Group::join(const crypto::CipherSuite& cs, const Welcome& welcome, const JoinKeys& jk,
                          std::span<const ExternalPsk> psks, const tree::RatchetTree* supplied, GroupConfig config) {
    const KeyPackage& kp = jk.key_package;
    if (welcome.cipher_suite != cs.id() || kp.cipher_suite != cs.id()) return fail(kWelcomeInvalid);
    TV_TRY(ref, kp.ref(cs));
    const EncryptedGroupSecrets* entry = welcome.find(*ref);
    if (entry == nullptr) return fail(kNoWelcomeEntry);

    TV_TRY(plain, crypto::decrypt_with_label(cs, jk.init_priv, "Welcome", welcome.encrypted_group_info,
                                                 entry->encrypted_group_secrets.kem_output,
                                                 entry->encrypted_group_secrets.ciphertext));
    auto decoded = decode_from_bytes<GroupSecrets>(*plain);
    // The plaintext holds the same secrets as the decoded struct, and is wiped before the result
    // is looked at so that a failed decode leaves none behind.
    secure_wipe(*plain);
    if (!decoded) return fail(kWelcomeInvalid);
    GroupSecrets& gs = *decoded;
    SecretsGuard guard{gs};

    // A joiner has no earlier epochs, so only external PSKs can be named.
    const std::map<std::uint64_t, Secret> no_resumption;
    TV_TRY(psk_secret, psk_secret_for(cs, gs.psks, psks, {}, no_resumption));
    TV_TRY(welcome_secret, schedule::welcome_secret(cs, gs.joiner_secret, *psk_secret));
    TV_TRY(key, schedule::welcome_key(cs, *welcome_secret));
    TV_TRY(nonce, schedule::welcome_nonce(cs, *welcome_secret));
    auto gi_bytes = cs.aead_open(*key, *nonce, {}, welcome.encrypted_group_info);
    if (!gi_bytes) return fail(kWelcomeInvalid);
    TV_TRY(gi, decode_from_bytes<GroupInfo>(*gi_bytes));
    const GroupContext& ctx = gi->group_context;
    if (ctx.cipher_suite != cs.id()) return fail(kWelcomeInvalid);

    TV_TRY(t, tree_for(*gi, supplied));
    // The signer index comes from the message, so its range is checked before the leaf is read; a
    // blank leaf has no key to verify with.
    if (gi->signer >= t->n_leaves() || !t->leaf(gi->signer)) return fail(kWelcomeInvalid);
    if (!gi->verify(cs, t->leaf(gi->signer)->signature_key)) return fail(kWelcomeInvalid);
    // The signature was verified with a key taken from the tree itself. Comparing the root hash
    // with the signed context is what ties that tree to the group.
    TV_TRY(th, tree::root_tree_hash(cs, *t));
    if (*th != ctx.tree_hash) return fail(kWelcomeInvalid);
    TV_TRY_STATUS(tree::validate_tree(cs, *t, ctx.group_id));

    // The Welcome does not say which leaf is the joiner's, so the tree is searched for a leaf
    // equal to the one in the key package. The first match ends the loop.
    std::optional<tree::LeafIndex> me;
    for (tree::LeafIndex l = 0; l < t->n_leaves() && !me; ++l) {
        if (t->leaf(l) && *t->leaf(l) == kp.leaf_node) me = l;
    }
    if (!me) return fail(kWelcomeInvalid);
    // Every extension of the group context must be one this member supports.
    for (const auto& ext : ctx.extensions) {
        if (!kp.leaf_node.supports_extension(ext.extension_type)) return fail(kWelcomeInvalid);
    }
    TV_TRY(keys, joiner_keys(cs, *t, *me, gi->signer, jk.encryption_priv, gs.path_secret));

    TV_TRY(encoded_ctx, encode_to_bytes(ctx));
    TV_TRY(secrets, schedule::derive_epoch_from_joiner(cs, gs.joiner_secret, *psk_secret, *encoded_ctx));
    if (!schedule::verify_confirmation_tag(cs, secrets->confirmation_key, ctx.confirmed_transcript_hash,
                                           gi->confirmation_tag)) {
        return fail(kWelcomeInvalid);
    }
    TV_TRY(interim, schedule::interim_transcript_hash(cs, ctx.confirmed_transcript_hash, gi->confirmation_tag));

    Group g(cs, std::move(*keys));
    g.config_ = config;
    g.context_ = ctx;
    g.tree_ = std::move(*t);
    g.signature_priv_ = Secret(jk.signature_priv);
    g.interim_transcript_hash_ = std::move(*interim);
    // This comes last because enter_epoch() reads what is set above: the leaf count of tree_, the
    // limits in config_, and the epoch in context_ under which it files the resumption PSK.
    g.enter_epoch(std::move(*secrets));
    return g;
}

}  // namespace tv::mls::group
