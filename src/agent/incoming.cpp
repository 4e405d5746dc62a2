#include "agent/incoming.hpp"

#include "agent/errors.hpp"
#include "agent/group_steps.hpp"

namespace tv::agent {

Result<Incoming> apply_incoming(mls::group::Group& group, ByteView bytes) {
    TV_TRY(message, parse_mls_message(bytes));
    const auto format = message->wire_format();
    if (format != mls::WireFormat::public_message && format != mls::WireFormat::private_message)
        return fail(kMalformedMessage);

    auto processed = group.process(*message);
    if (!processed) return fail(mls_error("process message: ", std::move(processed.error())));

    Incoming out;
    // Read before a commit is merged: the sender is who signed the message.
    if (const auto id = credential_device_id(processed->sender_credential)) out.sender = std::string(*id);
    out.kind = "commit";
    switch (processed->content_type) {
        case mls::ContentType::application:
            out.kind = "application";
            out.plaintext = std::move(processed->application_data);
            break;
        case mls::ContentType::proposal:
            // Proposals are neither queued nor applied: this device only
            // ever sees commits that carry their proposals inline.
            out.kind = "proposal";
            group.forget_proposals();
            break;
        default:
            break;
    }
    out.epoch = static_cast<std::int64_t>(group.epoch());
    return out;
}

}  // namespace tv::agent
