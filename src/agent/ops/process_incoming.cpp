// Decrypts or applies one message received for the group.
#include <optional>

#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult process_incoming(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto group = load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(group.error());
    auto message = parse_mls_message(f.bytes("message"));
    if (!message) return std::unexpected(message.error());
    const auto format = message->wire_format();
    if (format != mls::WireFormat::public_message && format != mls::WireFormat::private_message)
        return std::unexpected(AgentError::malformed_message());

    auto processed = group->process(*message);
    if (!processed) return std::unexpected(AgentError::mls("process message: " + processed.error().text()));

    std::string_view kind = "commit";
    std::optional<Bytes> plaintext;
    switch (processed->content_type) {
        case mls::ContentType::application:
            kind = "application";
            plaintext = std::move(processed->application_data);
            break;
        case mls::ContentType::proposal:
            // Proposals are neither queued nor applied: this device only
            // ever sees commits that carry their proposals inline.
            kind = "proposal";
            group->forget_proposals();
            break;
        default:
            break;
    }

    if (auto s = store_group(keystore, *group); !s) return std::unexpected(s.error());
    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject()
        .number("epoch", group->epoch())
        .text("kind", kind)
        .optional_bytes("plaintext", plaintext)
        .bytes("state", std::move(*state))
        .finish();
}

}  // namespace tv::agent::ops
