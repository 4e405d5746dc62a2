// The group's current epoch; changes nothing.
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"

namespace tv::agent::ops {

Result<GroupEpochResult> group_epoch(GroupEpochRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {.group_id = request.group_id}));
    return GroupEpochResult{.epoch = static_cast<std::int64_t>(session.group().epoch())};
}

}  // namespace tv::agent::ops
