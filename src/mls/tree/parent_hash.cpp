/*
 * Computes the parent hashes that tie each node of an updated path to the one above it, and checks
 * those ties over a whole tree. Setting runs from the root down, since each hash takes in the
 * value stored in the node above; the last result belongs in the leaf. Checking recomputes the
 * hash for both children of each set parent and looks for the one node below that carries it.
 */
#include "mls/tree/parent_hash.hpp"

#include <algorithm>

#include "mls/tree/tree_hash.hpp"

namespace tv::mls::tree {

Result<Bytes> parent_hash(const crypto::CipherSuite& cs, ByteView encryption_key, ByteView parent_hash_above,
                          ByteView original_sibling_tree_hash) {
    codec::Writer w(128);
    w.opaque(encryption_key);
    w.opaque(parent_hash_above);
    w.opaque(original_sibling_tree_hash);
    TV_TRY(in, std::move(w).finish());
    return cs.hash(*in);
}

Result<Bytes> set_path_parent_hashes(const crypto::CipherSuite& cs, RatchetTree& t, LeafIndex leaf,
                                     std::vector<Bytes>* hashes_out) {
    const auto path = t.filtered_direct_path(leaf);
    const auto copath = t.filtered_copath(leaf);
    // Taken before any parent_hash is written. The loop reads only copath entries, whose subtrees
    // hold no node of the path, so these hashes stay right while the path changes.
    TV_TRY(hashes, tree_hashes(cs, t));
    Bytes above;  // the root's parent_hash is empty
    for (std::size_t i = path.size(); i-- > 0;) {
        auto& p = t.parent_node(path[i]);
        if (!p) return fail(kBadTree);
        // Must precede the hash call, which takes this stored value as input. For a path {1, 3},
        // node 3 gets the empty value, node 1 gets the hash of node 3, and the hash of node 1 is
        // returned for the leaf.
        p->parent_hash = above;
        TV_TRY(h, parent_hash(cs, p->encryption_key, p->parent_hash, (*hashes)[copath[i]]));
        above = std::move(*h);
    }
    if (hashes_out) *hashes_out = std::move(*hashes);
    return above;
}

Status verify_parent_hashes(const crypto::CipherSuite& cs, const RatchetTree& t) {
    TV_TRY(hashes, tree_hashes(cs, t));
    for (NodeIndex p = 1; p < t.width(); p += 2) {
        const auto& pn = t.parent_node(p);
        if (!pn) continue;
        int bound = 0;
        for (auto [c, s] : {std::pair{*left(p), *right(p)}, {*right(p), *left(p)}}) {
            // Leaves unmerged at P arrived after its hash was made, so the sibling is hashed as if
            // they were not there.
            TV_TRY(sibling_hash, tree_hash_without(cs, t, s, pn->unmerged_leaves, &*hashes));
            TV_TRY(ph, parent_hash(cs, pn->encryption_key, pn->parent_hash, *sibling_hash));
            // P's unmerged leaves under C, as node indices, in resolution order.
            std::vector<NodeIndex> unmerged_under_c;
            for (std::uint32_t l : pn->unmerged_leaves) {
                if (in_subtree(c, leaf_to_node(l))) unmerged_under_c.push_back(leaf_to_node(l));
            }
            std::sort(unmerged_under_c.begin(), unmerged_under_c.end());
            for (NodeIndex d : t.resolution(c)) {
                ByteView d_hash;
                if (is_leaf(d)) {
                    const auto& leaf = t.leaf(node_to_leaf(d));
                    // Only commit leaves carry a parent_hash, so leaves from other sources cannot
                    // bind P.
                    if (leaf->leaf_node_source != LeafNodeSource::commit) continue;
                    d_hash = leaf->parent_hash;
                } else {
                    d_hash = t.parent_node(d)->parent_hash;
                }
                if (!equal_ct(d_hash, *ph)) continue;
                auto rest = t.resolution(c);
                rest.erase(std::find(rest.begin(), rest.end(), d));
                std::sort(rest.begin(), rest.end());
                // A matching hash counts only if everything else in the resolution of C is a leaf
                // added since. With P = 3, C = 1 and leaf 1 unmerged at both, the resolution is
                // {1, 2}; taking out d = 1 leaves {2}, which equals node 2 of leaf 1. Both lists
                // are sorted so that they compare as sets.
                if (rest == unmerged_under_c) ++bound;
            }
        }
        // Counted over both children: zero means nothing below vouches for P, and more than one is
        // refused as well.
        if (bound != 1) return fail(kParentHashInvalid);
    }
    return {};
}

}  // namespace tv::mls::tree
