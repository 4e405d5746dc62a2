// Decrypts or applies one message received for the group.
#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"

namespace tv::agent::ops {

Result<IncomingResult> process_incoming(ProcessIncomingRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {.group_id = request.group_id}));
    auto& group = session.group();
    TV_TRY(message, parse_mls_message(request.message));
    const auto format = message->wire_format();
    if (format != mls::WireFormat::public_message && format != mls::WireFormat::private_message)
        return fail(kMalformedMessage);

    auto processed = group.process(*message);
    if (!processed) return fail(mls_error("process message: ", std::move(processed.error())));

    IncomingResult result;
    // Read before a commit is merged: the sender is who signed the message.
    if (const auto id = credential_device_id(processed->sender_credential)) result.sender = std::string(*id);
    result.kind = "commit";
    switch (processed->content_type) {
        case mls::ContentType::application:
            result.kind = "application";
            result.plaintext = std::move(processed->application_data);
            break;
        case mls::ContentType::proposal:
            // Proposals are neither queued nor applied: this device only
            // ever sees commits that carry their proposals inline.
            result.kind = "proposal";
            group.forget_proposals();
            break;
        default:
            break;
    }

    TV_TRY_STATUS(session.store_group());
    result.epoch = static_cast<std::int64_t>(group.epoch());
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
