// Decrypts or applies one message received for the group.
#include "agent/incoming.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"

namespace tv::agent::ops {

Result<IncomingResult> process_incoming(ProcessIncomingRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {.group_id = request.group_id}));
    // Works on the session's own group; on an error the function returns here, before anything is
    // stored or saved.
    TV_TRY(incoming, apply_incoming(session.group(), request.message));
    // Must come before save(), or the returned state would still hold the group as it was before
    // this message.
    TV_TRY_STATUS(session.store_group());
    IncomingResult result;
    result.kind = std::move(incoming->kind);
    result.plaintext = std::move(incoming->plaintext);
    result.epoch = incoming->epoch;
    result.sender = std::move(incoming->sender);
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
