/*
 * Hashes the tree from the leaves up, each parent taking in the hashes of its two children. One
 * path hashes the whole tree, one refreshes a single leaf's path in an earlier result, and one
 * gives a subtree's hash as if some leaves had never been added. All of them share the same leaf
 * and parent hashing, so their results are interchangeable where no leaf is left out.
 */
#include "mls/tree/tree_hash.hpp"

#include <algorithm>

namespace tv::mls::tree {
namespace {

bool any_removed_under(NodeIndex n, std::span<const std::uint32_t> removed) {
    return std::any_of(removed.begin(), removed.end(), [&](std::uint32_t l) { return in_subtree(n, leaf_to_node(l)); });
}

// With drop set, a present leaf is hashed just like a blank one. The leaf index goes in either
// way, so blank leaves at different positions have different inputs.
Result<Bytes> hash_leaf(const crypto::CipherSuite& cs, const RatchetTree& t, NodeIndex n, bool drop) {
    codec::Writer w(512);
    w.u8(1);  // leaf
    w.u32(node_to_leaf(n));
    const auto& leaf = t.leaf(node_to_leaf(n));
    if (leaf && !drop) {
        w.u8(1);
        leaf->encode(w);
    } else {
        w.u8(0);
    }
    TV_TRY(in, std::move(w).finish());
    return cs.hash(*in);
}

Result<Bytes> hash_parent(const crypto::CipherSuite& cs, const RatchetTree& t, NodeIndex n, ByteView left_hash,
                          ByteView right_hash, std::span<const std::uint32_t> removed) {
    codec::Writer w(256);
    w.u8(2);  // parent
    const auto& p = t.parent_node(n);
    if (p) {
        w.u8(1);
        w.opaque(p->encryption_key);
        w.opaque(p->parent_hash);
        w.vector([&](codec::Writer& v) {
            for (std::uint32_t l : p->unmerged_leaves) {
                // The binary search needs removed to be sorted. An empty span filters nothing and
                // gives the plain hash.
                if (!std::binary_search(removed.begin(), removed.end(), l)) v.u32(l);
            }
        });
    } else {
        w.u8(0);
    }
    w.opaque(left_hash);
    w.opaque(right_hash);
    TV_TRY(in, std::move(w).finish());
    return cs.hash(*in);
}

}  // namespace

Result<std::vector<Bytes>> tree_hashes(const crypto::CipherSuite& cs, const RatchetTree& t) {
    std::vector<Bytes> h(t.width());
    // Level by level from the leaves, so both children are ready.
    for (NodeIndex n = 0; n < t.width(); n += 2) {
        TV_TRY(x, hash_leaf(cs, t, n, false));
        h[n] = std::move(*x);
    }
    for (std::uint32_t k = 1; (1u << k) <= t.width(); ++k) {
        // The first node at level k is 2^k - 1 and the next ones follow every 2^(k+1). For width 7
        // this visits 1 and 5, then 3.
        const NodeIndex first = (1u << k) - 1;
        for (NodeIndex n = first; n < t.width(); n += (1u << (k + 1))) {
            TV_TRY(x, hash_parent(cs, t, n, h[*left(n)], h[*right(n)], {}));
            h[n] = std::move(*x);
        }
    }
    return h;
}

Result<Bytes> root_tree_hash(const crypto::CipherSuite& cs, const RatchetTree& t) {
    // An empty tree has no hashes, while root(0) still returns 0, so the index below would be out
    // of range.
    if (t.n_leaves() == 0) return fail(kBadTree);
    TV_TRY(h, tree_hashes(cs, t));
    return std::move((*h)[root(t.n_leaves())]);
}

Result<Bytes> rehash_direct_path(const crypto::CipherSuite& cs, const RatchetTree& t, LeafIndex leaf,
                                 std::vector<Bytes>& hashes) {
    // The size test refuses hashes made before the tree grew or shrank, since their indices no
    // longer match.
    if (t.n_leaves() == 0 || leaf >= t.n_leaves() || hashes.size() != t.width()) return fail(kBadTree);
    const NodeIndex n = leaf_to_node(leaf);
    TV_TRY(x, hash_leaf(cs, t, n, false));
    hashes[n] = std::move(*x);
    // Goes upward, so each parent sees the child hash refreshed just before it, while the other
    // child's hash is reused as stored.
    for (NodeIndex p : direct_path(n, t.n_leaves())) {
        TV_TRY(h, hash_parent(cs, t, p, hashes[*left(p)], hashes[*right(p)], {}));
        hashes[p] = std::move(*h);
    }
    return hashes[root(t.n_leaves())];
}

Result<Bytes> tree_hash_without(const crypto::CipherSuite& cs, const RatchetTree& t, NodeIndex n,
                                std::span<const std::uint32_t> removed, const std::vector<Bytes>* cache) {
    // The cached plain hash is right only where no removed leaf lies below. That also cuts the
    // recursion down to the branches leading to removed leaves.
    if (cache && !any_removed_under(n, removed)) return (*cache)[n];
    if (is_leaf(n)) {
        const bool drop = std::binary_search(removed.begin(), removed.end(), node_to_leaf(n));
        return hash_leaf(cs, t, n, drop);
    }
    TV_TRY(l, tree_hash_without(cs, t, *left(n), removed, cache));
    TV_TRY(r, tree_hash_without(cs, t, *right(n), removed, cache));
    return hash_parent(cs, t, n, *l, *r, removed);
}

}  // namespace tv::mls::tree
