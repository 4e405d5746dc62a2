/*
 * Carries one operation from the old state blob to the new one: open fills the keystore, signer
 * and group, commit and store_group write the changed group back to the keystore, and save packs
 * it. commit and store_group dereference group_, so open must have loaded a group first.
 */
#include "agent/session.hpp"

#include "agent/errors.hpp"
#include "agent/state.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent {

Session::~Session() {
    // Values not yet decoded are views into loaded_, so wiping that blob covers them.
    for (auto& [key, value] : keystore_.unsynchronized_map()) secure_wipe(value);
    secure_wipe(loaded_);
}

Status Session::open(std::optional<Bytes> prev_state, const Preamble& steps) {
    if (steps.ciphersuite) {
        if (auto gate = require_ciphersuite(*steps.ciphersuite); !gate) {
            // load_state has not taken the blob yet, so this early return has to wipe it.
            if (prev_state) secure_wipe(*prev_state);
            return gate;
        }
    }
    TV_TRY_STATUS(load_state(std::move(prev_state), keystore_, loaded_));
    if (steps.signer) {
        TV_TRY(signer, load_signer(keystore_, *steps.signer));
        signer_.emplace(*signer);
    }
    if (steps.group_id) {
        TV_TRY(group, load_group(keystore_, *steps.group_id));
        group_.emplace(std::move(*group));
        // Needs steps.signer to be set as well, as Preamble::sending does.
        if (steps.own_leaf) TV_TRY_STATUS(check_own_leaf(*group_, *steps.signer));
        // Whatever the operation sends next is signed with this identity.
        if (signer_) group_->set_signer(signer_->seed());
    }
    return {};
}

Result<mls::group::CommitOutput> Session::commit(std::span<const mls::KeyPackage> adds,
                                                 std::span<const mls::tree::LeafIndex> removes, std::string_view step) {
    auto out = group_->commit(adds, removes);
    if (!out) return fail(mls_error(step, std::move(out.error())));
    if (auto merged = group_->merge_pending_commit(); !merged)
        return fail(mls_error("merge pending commit: ", std::move(merged.error())));
    // Stored after the merge, so the keystore gets the group as the commit left it.
    TV_TRY_STATUS(store_group());
    return out;
}

Status Session::store_group() {
    if (auto s = mls::group::save_group(keystore_, *group_); !s)
        return fail(keystore_error("save group: ", std::move(s.error())));
    return {};
}

Bytes Session::save() const { return save_state(keystore_); }

Result<mls::group::Group> load_group(const mls::Storage& keystore, ByteView group_id) {
    auto loaded = mls::group::load_group(keystore, group_id);
    if (!loaded) return fail(keystore_error("load group: ", std::move(loaded.error())));
    // The outer error meant a failed read; an empty inner value means no such group.
    if (!*loaded) return fail(kGroupNotFound);
    return std::move(**loaded);
}

Status check_own_leaf(const mls::group::Group& group, ByteView signature_public_key) {
    const auto& tree = group.tree();
    const auto own = group.own_leaf();
    // The range test comes first, so leaf() is asked only about an index inside the tree.
    if (own >= tree.n_leaves() || !tree.leaf(own)) return fail(mls_error("own leaf missing"));
    if (!equal_ct(tree.leaf(own)->signature_key, signature_public_key)) return fail(kLeafKeyMismatch);
    return {};
}

}  // namespace tv::agent
