// Tree operations: apply one Add, Update or Remove to a tree and compare the
// resulting tree and both tree hashes.
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/tree_hash.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(before, hex_field(c, "tree_before"));
    TV_TRY(after, hex_field(c, "tree_after"));
    TV_TRY(proposal_bytes, hex_field(c, "proposal"));
    TV_TRY(hash_before, hex_field(c, "tree_hash_before"));
    TV_TRY(hash_after, hex_field(c, "tree_hash_after"));
    const auto sender = c.at("proposal_sender").get<tree::LeafIndex>();

    TV_TRY(t, tree::RatchetTree::decode(*before));
    TV_TRY(h0, tree::root_tree_hash(**cs, *t));
    TV_CHECK(expect_equal("tree_hash_before", *h0, *hash_before));

    TV_TRY(proposal, codec::decode_exact<local::TreeProposal>(*proposal_bytes, [](codec::Reader& r, auto& p) {
               return local::TreeProposal::decode(r, p);
           }));
    using Type = local::TreeProposal::Type;
    switch (proposal->type) {
        case Type::add:
            t->add(std::move(proposal->leaf_node));
            break;
        case Type::update:
            TV_CHECK(t->update(sender, std::move(proposal->leaf_node)));
            break;
        case Type::remove:
            TV_CHECK(t->remove(proposal->removed));
            break;
    }
    TV_TRY(encoded, t->encode());
    TV_CHECK(expect_equal("tree_after", *encoded, *after));
    TV_TRY(h1, tree::root_tree_hash(**cs, *t));
    return expect_equal("tree_hash_after", *h1, *hash_after);
}

const bool registered = register_kind("tree-operations", &check);

}  // namespace
}  // namespace tv::mls::vectors
