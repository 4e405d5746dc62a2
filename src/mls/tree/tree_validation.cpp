#include "mls/tree/tree_validation.hpp"

#include <algorithm>

#include "mls/tree/parent_hash.hpp"

namespace tv::mls::tree {

Status validate_tree(const crypto::CipherSuite& cs, const RatchetTree& t, ByteView group_id) {
    for (LeafIndex l = 0; l < t.n_leaves(); ++l) {
        if (t.leaf(l) && !t.leaf(l)->verify(cs, group_id, l)) return fail(kLeafSignatureInvalid);
    }
    // An unmerged leaf must be a member and be listed by every set parent
    // between it and the parent that names it (RFC 9420 §7.3).
    for (NodeIndex p = 1; p < t.width(); p += 2) {
        const auto& pn = t.parent_node(p);
        if (!pn) continue;
        for (std::uint32_t l : pn->unmerged_leaves) {
            if (!t.leaf(l)) return fail(kUnmergedInconsistent);
            for (NodeIndex q : direct_path(leaf_to_node(l), t.n_leaves())) {
                if (q == p) break;
                const auto& qn = t.parent_node(q);
                if (qn && !std::binary_search(qn->unmerged_leaves.begin(), qn->unmerged_leaves.end(), l)) {
                    return fail(kUnmergedInconsistent);
                }
            }
        }
    }
    return verify_parent_hashes(cs, t);
}

}  // namespace tv::mls::tree
