/*
 * Refreshes the keys on one leaf's path to the root, from both sides. The committer derives a
 * chain of path secrets upward from one random value, puts the resulting public keys in the tree
 * and encrypts each secret to the copath. A receiver finds the ciphertext it holds a key for,
 * merges the public keys, and continues the same chain from that node up. On both sides parent
 * hashes come first, then the tree hash, then HPKE, because the context passed to HPKE is built
 * from the new tree hash. Creating edits its arguments in place, while applying works on a copy of
 * the tree and commits at the end.
 */
#include "mls/tree/treekem.hpp"

#include <algorithm>

#include "common/random.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/mls_crypto.hpp"
#include "mls/tree/parent_hash.hpp"
#include "mls/tree/tree_hash.hpp"
#include "mls/tree/tree_validation.hpp"

namespace tv::mls::tree {
namespace {

constexpr std::string_view kLabel = "UpdatePathNode";

Result<Secret> derive(const crypto::CipherSuite& cs, ByteView secret, std::string_view label) {
    TV_TRY(r, crypto::derive_secret(cs, secret, label));
    return Secret(std::move(*r));
}

// node_priv, node_pub = DeriveKeyPair(DeriveSecret(path_secret, "node"))
Result<crypto::KeyPair> node_key_pair(const crypto::CipherSuite& cs, ByteView path_secret) {
    // The "node" label keeps this branch apart from the "path" chain, so a node's private key does
    // not reveal the next path secret.
    TV_TRY(node_secret, derive(cs, path_secret, "node"));
    return cs.hpke().derive_key_pair(*node_secret);
}

// The resolution of a copath node without the leaves added by this commit.
std::vector<NodeIndex> recipients(const RatchetTree& t, NodeIndex copath_node, std::span<const LeafIndex> new_leaves) {
    auto res = t.resolution(copath_node);
    // Order is kept, since a position in this list is also the ciphertext's slot in the path: both
    // sides must filter alike. With resolution {4, 6} and leaf 3 new, node 6 drops out and node 4
    // is slot 0.
    std::erase_if(res, [&](NodeIndex n) {
        return is_leaf(n) && std::find(new_leaves.begin(), new_leaves.end(), node_to_leaf(n)) != new_leaves.end();
    });
    return res;
}

}  // namespace

// Stores the private half without comparing the public half to the tree; check_against does that
// comparison.
Status PathPrivateKeys::set_from_path_secret(const crypto::CipherSuite& cs, NodeIndex n, ByteView path_secret) {
    TV_TRY(kp, node_key_pair(cs, path_secret));
    keys_[n] = Secret(std::move(kp->private_key));
    return {};
}

// The pointer stays valid while other nodes are set or erased, but not once this node's own key is
// forgotten or pruned.
const Secret* PathPrivateKeys::find(NodeIndex n) const {
    auto it = keys_.find(n);
    return it == keys_.end() ? nullptr : &it->second;
}

void PathPrivateKeys::prune(const RatchetTree& t) {
    // The width test comes first, so that a node cut off by truncation is never looked up in the
    // tree.
    std::erase_if(keys_, [&](const auto& entry) { return entry.first >= t.width() || t.blank(entry.first); });
}

Status PathPrivateKeys::check_against(const crypto::CipherSuite& cs, const RatchetTree& t) const {
    for (const auto& [n, priv] : keys_) {
        if (n >= t.width() || t.blank(n)) return fail(kPrivateKeyMismatch);
        TV_TRY(pub, cs.hpke().public_key(priv));
        ByteView want = t.encryption_key(n);
        // The four-iterator form also compares lengths, so a shorter or longer key counts as a
        // mismatch.
        if (!std::equal(pub->begin(), pub->end(), want.begin(), want.end())) return fail(kPrivateKeyMismatch);
    }
    return {};
}

// An error after the path is blanked leaves `t` and `keys` partly changed, so a caller that may
// need the originals passes copies.
Result<CreatedPath> create_update_path(const crypto::CipherSuite& cs, RatchetTree& t, PathPrivateKeys& keys,
                                       const LeafNode& leaf_template, ByteView signature_priv, ByteView group_id,
                                       std::span<const LeafIndex> new_leaves, const ContextForTreeHash& context) {
    const LeafIndex me = keys.own_leaf();
    if (me >= t.n_leaves() || !t.leaf(me)) return fail(kBlankLeaf);
    const auto path = t.filtered_direct_path(me);
    // Runs parallel to `path`: the secret of path[i] is encrypted to the resolution of copath[i].
    const auto copath = t.filtered_copath(me);

    // Fresh leaf key, then one path secret per filtered path node, each
    // derived from the one below, and the commit secret one step past the
    // root.
    TV_TRY(leaf_keys, cs.hpke().generate_key_pair());
    Secret leaf_priv(std::move(leaf_keys->private_key));
    TV_TRY(first, random_bytes(cs.hash_size()));
    std::vector<Secret> path_secrets;
    path_secrets.emplace_back(std::move(*first));
    // Yields one secret more than there are path nodes: for path {1, 3}, the first two belong to
    // nodes 1 and 3 and the third becomes the commit secret.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        TV_TRY(next, derive(cs, path_secrets.back(), "path"));
        path_secrets.push_back(std::move(*next));
    }

    // Also clears direct path nodes that the filter left out; the loop below refills only the
    // filtered ones.
    t.blank_direct_path(me);
    CreatedPath out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        TV_TRY(kp, node_key_pair(cs, path_secrets[i]));
        ParentNode pn;
        pn.encryption_key = kp->public_key;
        t.parent_node(path[i]) = std::move(pn);
        keys.set(path[i], Secret(std::move(kp->private_key)));
        out.path.nodes.push_back({std::move(kp->public_key), {}});
    }
    // Nodes that stay blank lose their old private keys too, which would otherwise fail
    // check_against.
    for (NodeIndex n : direct_path(leaf_to_node(me), t.n_leaves())) {
        if (std::find(path.begin(), path.end(), n) == path.end()) keys.forget(n);
    }
    std::vector<Bytes> hashes;
    // Needs all the new public keys in place, and must precede signing because the leaf carries
    // the resulting parent hash.
    TV_TRY(leaf_parent_hash, set_path_parent_hashes(cs, t, me, &hashes));

    LeafNode leaf = leaf_template;
    leaf.encryption_key = std::move(leaf_keys->public_key);
    leaf.leaf_node_source = LeafNodeSource::commit;
    leaf.lifetime = {};
    leaf.parent_hash = std::move(*leaf_parent_hash);
    // Signed after the last field is set, since a later change would invalidate the signature.
    TV_TRY_STATUS(leaf.sign(cs, signature_priv, group_id, me));
    t.leaf(me) = leaf;
    keys.set(leaf_to_node(me), std::move(leaf_priv));
    out.path.leaf_node = std::move(leaf);

    // The new leaf is already in the tree here, so the hash covers it, as it does on the
    // receiver's side.
    TV_TRY(th, rehash_direct_path(cs, t, me, hashes));
    TV_TRY(ctx, context(*th));
    for (std::size_t i = 0; i < path.size(); ++i) {
        for (NodeIndex r : recipients(t, copath[i], new_leaves)) {
            TV_TRY(ct, crypto::encrypt_with_label(cs, t.encryption_key(r), kLabel, *ctx, path_secrets[i]));
            out.path.nodes[i].encrypted_path_secret.push_back({std::move(ct->kem_output), std::move(ct->ciphertext)});
        }
    }
    // One step past the last path node (with an empty filtered path: the
    // random first secret, used for nothing else).
    out.commit_secret = std::move(path_secrets.back());
    // Removes the moved-from entry, leaving path_secrets and path_nodes with equal lengths.
    path_secrets.pop_back();
    out.path_nodes = path;
    out.path_secrets = std::move(path_secrets);
    out.tree_hash = std::move(*th);
    return out;
}

Status merge_update_path(const crypto::CipherSuite& cs, RatchetTree& t, LeafIndex sender,
                         const UpdatePath& path, ByteView group_id, Bytes* tree_hash) {
    if (sender >= t.n_leaves() || !t.leaf(sender)) return fail(kBlankLeaf);
    const auto filtered = t.filtered_direct_path(sender);
    if (path.nodes.size() != filtered.size()) return fail(kPathLengthMismatch);
    if (path.leaf_node.leaf_node_source != LeafNodeSource::commit) return fail(kLeafNotCommit);
    // The sender's index and the group id go into the check, so a leaf signed for another position
    // or group is refused.
    if (!path.leaf_node.verify(cs, group_id, sender)) return fail(kLeafSignatureInvalid);

    t.blank_direct_path(sender);
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        ParentNode pn;
        pn.encryption_key = path.nodes[i].encryption_key;
        t.parent_node(filtered[i]) = std::move(pn);
    }
    std::vector<Bytes> hashes;
    TV_TRY(leaf_parent_hash, set_path_parent_hashes(cs, t, sender, &hashes));
    // The parent hash is recomputed from the path's own public keys. By now `t` has been modified,
    // which is why apply_update_path passes a copy.
    if (!equal_ct(*leaf_parent_hash, path.leaf_node.parent_hash)) return fail(kParentHashInvalid);
    t.leaf(sender) = path.leaf_node;
    if (tree_hash) {
        TV_TRY(th, rehash_direct_path(cs, t, sender, hashes));
        *tree_hash = std::move(*th);
    }
    return {};
}

Result<AppliedPath> apply_update_path(const crypto::CipherSuite& cs, RatchetTree& t, PathPrivateKeys& keys,
                                      LeafIndex sender, const UpdatePath& path, ByteView group_id,
                                      std::span<const LeafIndex> new_leaves, const ContextForTreeHash& context) {
    const NodeIndex me = leaf_to_node(keys.own_leaf());
    if (keys.own_leaf() == sender) return fail(kPathNotForUs);
    // Which copath node covers us, and which node of its resolution we can
    // decrypt for, must be found in the tree as it was before the merge.
    const auto filtered = t.filtered_direct_path(sender);
    const auto copath = t.filtered_copath(sender);
    if (path.nodes.size() != filtered.size()) return fail(kPathLengthMismatch);
    // `at` equal to filtered.size() means nothing found yet. With four leaves, sender leaf 0 and
    // us at leaf 3 (node 6), the copath is {2, 5}; node 5 covers us, so `at` is 1. If we hold node
    // 5's key, `slot` is 0; if node 5 is blank, its resolution is {4, 6} and `slot` is 1.
    std::size_t at = filtered.size();
    std::size_t slot = 0;
    NodeIndex holder = 0;
    for (std::size_t i = 0; i < copath.size() && at == filtered.size(); ++i) {
        if (!in_subtree(copath[i], me)) continue;
        const auto res = recipients(t, copath[i], new_leaves);
        for (std::size_t j = 0; j < res.size(); ++j) {
            if (keys.find(res[j]) != nullptr) {
                at = i;
                slot = j;
                holder = res[j];
                break;
            }
        }
        if (at == filtered.size()) return fail(kPathNotForUs);
    }
    // The number of ciphertexts comes from the sender, so the slot is bounds-checked before it is
    // used as an index.
    if (at == filtered.size() || slot >= path.nodes[at].encrypted_path_secret.size()) return fail(kPathNotForUs);

    // Work on a copy so that a refused path leaves tree and keys untouched.
    RatchetTree work = t;
    Bytes th;
    TV_TRY_STATUS(merge_update_path(cs, work, sender, path, group_id, &th));
    TV_TRY(ctx, context(th));
    const auto& ct = path.nodes[at].encrypted_path_secret[slot];
    TV_TRY(decrypted, crypto::decrypt_with_label(cs, *keys.find(holder), kLabel, *ctx, ct.kem_output,
                                                    ct.ciphertext));
    AppliedPath out;
    out.path_secret = Secret(std::move(*decrypted));
    // A second copy advances up the chain, while out.path_secret keeps the value as decrypted.
    Secret secret(out.path_secret.view());
    std::vector<std::pair<NodeIndex, Secret>> new_keys;
    for (std::size_t i = at; i < filtered.size(); ++i) {
        TV_TRY(kp, node_key_pair(cs, secret));
        Secret priv(std::move(kp->private_key));
        const ByteView want = path.nodes[i].encryption_key;
        // Each node from the shared one to the top must match its announced key; those below it
        // cannot be checked, as their secrets are not derivable from ours.
        if (!std::equal(kp->public_key.begin(), kp->public_key.end(), want.begin(), want.end())) {
            return fail(kPathKeyMismatch);
        }
        new_keys.emplace_back(filtered[i], std::move(priv));
        TV_TRY(next, derive(cs, secret, "path"));
        secret = std::move(*next);
    }
    // No step from here on returns an error. Old keys are forgotten before the new ones are set,
    // because both use the same node indices.
    for (NodeIndex n : direct_path(leaf_to_node(sender), work.n_leaves())) keys.forget(n);
    for (auto& [n, priv] : new_keys) keys.set(n, std::move(priv));
    t = std::move(work);
    keys.prune(t);
    out.commit_secret = std::move(secret);
    out.tree_hash = std::move(th);
    return out;
}

}  // namespace tv::mls::tree
