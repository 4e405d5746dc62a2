#include "mls/tree/tree_validation.hpp"

#include <algorithm>

#include "mls/crypto/mls_crypto.hpp"
#include "mls/tree/parent_hash.hpp"

namespace tv::mls::tree {

Status verify_leaf_signature(const crypto::CipherSuite& cs, const LeafNode& leaf, ByteView group_id,
                             LeafIndex index) {
    TV_MLS_TRY(tbs, leaf.to_be_signed(group_id, index));
    if (!crypto::verify_with_label(cs, leaf.signature_key, "LeafNodeTBS", *tbs, leaf.signature)) {
        return fail(kLeafSignatureInvalid);
    }
    return {};
}

Result<Bytes> sign_leaf(const crypto::CipherSuite& cs, const LeafNode& leaf, ByteView signature_priv,
                        ByteView group_id, LeafIndex index) {
    TV_MLS_TRY(tbs, leaf.to_be_signed(group_id, index));
    return crypto::sign_with_label(cs, signature_priv, "LeafNodeTBS", *tbs);
}

Status validate_tree(const crypto::CipherSuite& cs, const RatchetTree& t, ByteView group_id) {
    for (LeafIndex l = 0; l < t.n_leaves(); ++l) {
        if (t.leaf(l)) TV_MLS_TRY_STATUS(verify_leaf_signature(cs, *t.leaf(l), group_id, l));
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
