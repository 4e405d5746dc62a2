// Tree validation: resolution and tree hash of every node, then the checks a
// joiner runs (leaf signatures, parent hashes).
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/tree_hash.hpp"
#include "mls/tree/tree_validation.hpp"
#include "common/hex.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Decodes the tree and requires it to encode back unchanged, compares each node's resolution and
// hash with the listed values, and finally hands the tree to validate_tree. The group id goes
// along because leaf signatures can cover it.
Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(encoded, hex_field(c, "tree"));
    TV_TRY(group_id, hex_field(c, "group_id"));
    TV_TRY(t, tree::RatchetTree::decode(*encoded));
    TV_TRY(reencoded, t->encode());
    TV_TRY_STATUS(expect_equal("re-encoded tree", *reencoded, *encoded));
    const auto& resolutions = c.at("resolutions");
    const auto& want_hashes = c.at("tree_hashes");
    // Both arrays are indexed by node number below, so their lengths must equal the tree's width
    // first.
    if (resolutions.size() != t->width() || want_hashes.size() != t->width()) return fail("node count differs");
    // Computed once for the whole tree and then indexed by node.
    TV_TRY(hashes, tree::tree_hashes(**cs, *t));
    for (tree::NodeIndex n = 0; n < t->width(); ++n) {
        // Vectors are compared, so the order of the nodes in a resolution counts as well as their
        // membership.
        if (t->resolution(n) != resolutions[n].get<std::vector<tree::NodeIndex>>()) {
            return fail("resolution of node " + std::to_string(n) + " differs");
        }
        TV_TRY(want, hex::decode(want_hashes[n].get<std::string>()));
        TV_TRY_STATUS(expect_equal("tree hash of node " + std::to_string(n), (*hashes)[n], *want));
    }
    return tree::validate_tree(**cs, *t, *group_id);
}

const bool registered = register_kind("tree-validation", &check);

}  // namespace
}  // namespace tv::mls::vectors
