#pragma once
// Tree hashes (RFC 9420 §7.8).
#include <span>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace tv::mls::tree {

// The tree hash of every node, indexed by node.
Result<std::vector<Bytes>> tree_hashes(const crypto::CipherSuite& cs, const RatchetTree& t);
Result<Bytes> root_tree_hash(const crypto::CipherSuite& cs, const RatchetTree& t);
// Brings `hashes` (as tree_hashes made them) up to date after a change to
// `leaf` and the nodes of its direct path and nothing else, and returns the
// root's hash: log(n) hashes instead of 2n for the whole tree.
Result<Bytes> rehash_direct_path(const crypto::CipherSuite& cs, const RatchetTree& t, LeafIndex leaf,
                                 std::vector<Bytes>& hashes);
// The tree hash of the subtree at n as if the leaves in `removed` (sorted)
// were blank and absent from every unmerged_leaves list: the "original"
// sibling hash a parent hash binds (RFC 9420 §7.9). `cache`, when given,
// holds the plain hashes and is used for subtrees no removed leaf touches.
Result<Bytes> tree_hash_without(const crypto::CipherSuite& cs, const RatchetTree& t, NodeIndex n,
                                std::span<const std::uint32_t> removed, const std::vector<Bytes>* cache = nullptr);

}  // namespace tv::mls::tree
