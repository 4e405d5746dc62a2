// Removes every leaf that carries one of the named device ids, in one commit.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"

namespace tv::agent::ops {

Result<RemoveMembersResult> remove_members(RemoveMembersRequest<>& request) {
    const std::vector<std::string>& wanted = request.member_device_ids;
    if (wanted.empty()) return fail(mls_error("remove members: no device ids given"));
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), Preamble::sending(request)));
    auto& group = session.group();

    // Leaves in index order; a device id carried by several leaves removes
    // them all and is listed once per leaf.
    RemoveMembersResult result;
    std::vector<mls::tree::LeafIndex> leaves;
    const auto& tree = group.tree();
    for (mls::tree::LeafIndex i = 0; i < tree.n_leaves(); ++i) {
        if (!tree.leaf(i)) continue;
        const auto id = leaf_device_id(*tree.leaf(i));
        if (!id || std::find(wanted.begin(), wanted.end(), *id) == wanted.end()) continue;
        if (i == group.own_leaf())
            return fail(mls_error("remove members: " + std::string(*id) + " is this device's own leaf"));
        leaves.push_back(i);
        result.removed_device_ids.emplace_back(*id);  // a copy: the commit replaces the tree
    }

    if (!leaves.empty()) {
        TV_TRY(out, session.commit({}, leaves, "remove members: "));
        TV_TRY(commit, encode_message(out->commit, "serialize commit: "));
        result.commit = std::move(*commit);
    }
    result.epoch = static_cast<std::int64_t>(group.epoch());
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
