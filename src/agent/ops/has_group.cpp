// Tells whether the keystore holds the group; a missing group is no error.
#include "agent/errors.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {

Result<HasGroupResult> has_group(HasGroupRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {}));
    auto group = mls::group::load_group(session.keystore(), request.group_id);
    if (!group) return fail(keystore_error("load group: ", std::move(group.error())));
    return HasGroupResult{.has_group = group->has_value()};
}

}  // namespace tv::agent::ops
