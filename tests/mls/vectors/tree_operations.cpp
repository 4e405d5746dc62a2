// Tree operations: apply one Add, Update or Remove to a tree and compare the
// resulting tree and both tree hashes.
#include "mls/messages/proposal.hpp"
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/tree_hash.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Decodes the starting tree, confirms its hash, applies the one proposal to it in place, then
// compares the encoded tree and its new hash with the expected ones. The three kinds of proposal
// find their leaf differently, which is why the sender's index is read along with the proposal.
Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(before, hex_field(c, "tree_before"));
    TV_TRY(after, hex_field(c, "tree_after"));
    TV_TRY(proposal_bytes, hex_field(c, "proposal"));
    TV_TRY(hash_before, hex_field(c, "tree_hash_before"));
    TV_TRY(hash_after, hex_field(c, "tree_hash_after"));
    const auto sender = c.at("proposal_sender").get<tree::LeafIndex>();

    TV_TRY(t, tree::RatchetTree::decode(*before));
    // Has to be taken before the proposal is applied, because t itself is changed below.
    TV_TRY(h0, tree::root_tree_hash(**cs, *t));
    TV_TRY_STATUS(expect_equal("tree_hash_before", *h0, *hash_before));

    TV_TRY(proposal, decode_from_bytes<Proposal>(*proposal_bytes));
    if (auto* add = std::get_if<Add>(&proposal->value)) {
        // An Add names no leaf index; a leaf put in the wrong place shows up in the tree_after
        // comparison.
        t->add(std::move(add->key_package.leaf_node));
    } else if (auto* update = std::get_if<Update>(&proposal->value)) {
        // An Update carries no index either: it replaces the leaf of whoever sent it. A Remove
        // names its target itself.
        TV_TRY_STATUS(t->update(sender, std::move(update->leaf_node)));
    } else if (auto* remove = std::get_if<Remove>(&proposal->value)) {
        TV_TRY_STATUS(t->remove(remove->removed));
    } else {
        return fail("proposal does not change the tree");
    }
    TV_TRY(encoded, t->encode());
    // Comparing the encoding before the hash lets a wrong tree be reported as such, not merely as
    // a different hash.
    TV_TRY_STATUS(expect_equal("tree_after", *encoded, *after));
    TV_TRY(h1, tree::root_tree_hash(**cs, *t));
    return expect_equal("tree_hash_after", *h1, *hash_after);
}

const bool registered = register_kind("tree-operations", &check);

}  // namespace
}  // namespace tv::mls::vectors
