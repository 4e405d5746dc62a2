#pragma once
// TreeKEM (RFC 9420 §7.4-7.6): a committer refreshes the keys on its
// filtered direct path and encrypts each new path secret to the copath;
// every other member decrypts the one secret meant for its subtree and
// derives the rest, ending in the commit secret.
#include <functional>
#include <map>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/update_path.hpp"
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::tree {

inline constexpr Sentinel kPathLengthMismatch{"mls: update path length does not match the filtered direct path"};
inline constexpr Sentinel kPathNotForUs{"mls: no path secret in the update path is for this member"};
inline constexpr Sentinel kPathKeyMismatch{"mls: path secret does not match the public keys of the update path"};
inline constexpr Sentinel kLeafNotCommit{"mls: update path leaf node is not from a commit"};
inline constexpr Sentinel kPrivateKeyMismatch{"mls: private key does not match the tree"};

// The encoded provisional GroupContext for a given tree hash: the only part
// of the context that TreeKEM itself changes.
using ContextForTreeHash = std::function<Result<Bytes>(ByteView tree_hash)>;

// The HPKE private keys one member holds for nodes of the tree.
class PathPrivateKeys {
public:
    explicit PathPrivateKeys(LeafIndex own_leaf) : leaf_(own_leaf) {}

    LeafIndex own_leaf() const { return leaf_; }
    // A separate copy, so that a caller can work on it and keep the original
    // when a later step refuses the change.
    PathPrivateKeys clone() const {
        PathPrivateKeys out(leaf_);
        for (const auto& [n, k] : keys_) out.keys_.emplace(n, Secret(k.view()));
        return out;
    }
    void set(NodeIndex n, Secret private_key) { keys_[n] = std::move(private_key); }
    // Sets the key pair of a parent node derived from its path secret.
    Status set_from_path_secret(const crypto::CipherSuite& cs, NodeIndex n, ByteView path_secret);
    const Secret* find(NodeIndex n) const;
    // Every held key by node, for keeping them between runs.
    const std::map<NodeIndex, Secret>& all() const { return keys_; }
    // Drops keys for nodes the tree now holds other keys for.
    void forget(NodeIndex n) { keys_.erase(n); }
    // Deletes the keys of nodes that are now blank or gone (after a Remove,
    // an Update or truncation): they must not outlive their node.
    void prune(const RatchetTree& t);
    // Every held key belongs to a set node whose public key matches it.
    Status check_against(const crypto::CipherSuite& cs, const RatchetTree& t) const;

private:
    LeafIndex leaf_;
    std::map<NodeIndex, Secret> keys_;
};

struct CreatedPath {
    mls::UpdatePath path;
    // The filtered direct path and the path secret of each of its nodes: a
    // committer hands a new member the one of their lowest common ancestor.
    std::vector<NodeIndex> path_nodes;
    std::vector<Secret> path_secrets;
    Secret commit_secret;
    Bytes tree_hash;  // of the tree with the path in place
};

// Committer: replaces its leaf (a copy of `leaf_template` with fresh keys,
// source commit, the new parent hash, signed) and filtered direct path in
// `t`, records the new private keys in `keys`, and encrypts the path secrets
// to every copath resolution minus `new_leaves` (members added by the same
// commit).
Result<CreatedPath> create_update_path(const crypto::CipherSuite& cs, RatchetTree& t, PathPrivateKeys& keys,
                                       const LeafNode& leaf_template, ByteView signature_priv, ByteView group_id,
                                       std::span<const LeafIndex> new_leaves, const ContextForTreeHash& context);

struct AppliedPath {
    Secret path_secret;  // the secret decrypted at the lowest shared node
    Secret commit_secret;
    Bytes tree_hash;  // of the tree with the path merged
};

// Receiver: checks the committer's new leaf (signature, source, parent hash),
// merges the path into `t`, decrypts with `keys` and updates them. On
// failure neither `t` nor `keys` changes.
Result<AppliedPath> apply_update_path(const crypto::CipherSuite& cs, RatchetTree& t, PathPrivateKeys& keys,
                                      LeafIndex sender, const UpdatePath& path, ByteView group_id,
                                      std::span<const LeafIndex> new_leaves, const ContextForTreeHash& context);

// Merges a committer's path into the tree without decrypting (the committer
// validates its own, and a member that cannot decrypt still tracks the
// tree). Checks the leaf's signature and parent hash. `tree_hash`, when
// given, receives the tree hash of the result.
Status merge_update_path(const crypto::CipherSuite& cs, RatchetTree& t, LeafIndex sender,
                         const UpdatePath& path, ByteView group_id, Bytes* tree_hash = nullptr);

}  // namespace tv::mls::tree
