// Forgets a group: its records leave the keystore; nobody else is told.
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {

Result<DeleteGroupResult> delete_group(DeleteGroupRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {.group_id = request.group_id}));
    mls::group::delete_group(session.keystore(), request.group_id);
    DeleteGroupResult result;
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
