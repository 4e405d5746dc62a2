#pragma once
// Parent hashes (RFC 9420 §7.9): computing the chain an UpdatePath sets, and
// checking that every set parent of a received tree is bound to a leaf.
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace tv::mls::tree {

inline constexpr Sentinel kParentHashInvalid{"mls: parent hash mismatch"};

// Hash(ParentHashInput{encryption_key, parent_hash, original_sibling_tree_hash})
Result<Bytes> parent_hash(const crypto::CipherSuite& cs, ByteView encryption_key, ByteView parent_hash_above,
                          ByteView original_sibling_tree_hash);

// Sets parent_hash on every node of the leaf's filtered direct path (the
// root gets the empty value) and returns the value the leaf must carry.
// The path's nodes must be set and have no unmerged leaves, as right after
// an UpdatePath.
// `hashes`, when given, receives the tree hashes it worked from, which stay
// valid for every node off the leaf's direct path (see rehash_direct_path).
Result<Bytes> set_path_parent_hashes(const crypto::CipherSuite& cs, RatchetTree& t, LeafIndex leaf,
                                     std::vector<Bytes>* hashes = nullptr);

// Every set parent node has exactly one descendant whose parent_hash binds
// it (the top-down check of RFC 9420 §7.9.2).
Status verify_parent_hashes(const crypto::CipherSuite& cs, const RatchetTree& t);

}  // namespace tv::mls::tree
