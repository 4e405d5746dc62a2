// Joins a group from a Welcome addressed to one of this device's key packages.
//
// A device can hold key packages of several of its identities, and one
// Welcome can name more than one of them. The leaf each join gives is checked
// against the identity the caller expects; a join that landed on another
// identity is undone and the Welcome's next entry tried.
#include <optional>

#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {
namespace {

constexpr int kMaxAttempts = 8;

}  // namespace

Result<JoinResult> join_group(JoinGroupRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {}));
    auto& keystore = session.keystore();
    TV_TRY(message, parse_mls_message(request.welcome));
    const auto* welcome = std::get_if<mls::Welcome>(&message->message);
    if (welcome == nullptr) return fail(kMalformedMessage);
    const std::optional<Bytes>& expected = request.expected_signature_public_key;

    const auto config = agent_group_config();
    std::optional<Bytes> previous_leaf_key;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        auto staged = mls::group::stage_welcome(keystore, *welcome, config);
        if (!staged) {
            if (attempt == 1) return fail(mls_error("stage welcome: ", std::move(staged.error())));
            return fail(kNoMatchingWelcome);
        }
        auto group = mls::group::complete_join(keystore, std::move(*staged));
        if (!group) return fail(mls_error("join group: ", std::move(group.error())));
        const auto& tree = group->tree();
        const auto own = group->own_leaf();
        if (own >= tree.n_leaves() || !tree.leaf(own)) return fail(mls_error("join group: own leaf missing"));
        const Bytes& leaf_key = tree.leaf(own)->signature_key;

        if (!expected || *expected == leaf_key) {
            JoinResult result;
            result.epoch = static_cast<std::int64_t>(group->epoch());
            result.group_id = group->context().group_id;
            result.leaf_signature_public_key = leaf_key;
            result.state = session.save();
            return result;
        }

        // Another identity's entry: forget that join and try the next one.
        mls::group::delete_group(keystore, group->context().group_id);
        if (previous_leaf_key && *previous_leaf_key == leaf_key) return fail(kNoMatchingWelcome);
        previous_leaf_key = leaf_key;
    }
    return fail(kNoMatchingWelcome);
}

}  // namespace tv::agent::ops
