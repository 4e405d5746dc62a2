/*
 * Decodes the whole message, then copies out the few header fields by the kind of message found
 * inside.
 */
#include "instance/wire/mls_header.hpp"

#include "mls/messages/mls_message.hpp"

namespace tv::instance {

Result<MessageHeader> read_message_header(ByteView message) {
    auto decoded = mls::decode_from_bytes<mls::MLSMessage>(message);
    if (!decoded) return fail(Error::prefixed("not an MLS message: ", std::move(decoded.error())));
    MessageHeader h;
    h.wire_format = decoded->wire_format();
    // Other kinds, such as a Welcome, match neither branch and keep the defaults, so check
    // wire_format before relying on the group id or epoch.
    if (const auto* priv = std::get_if<mls::PrivateMessage>(&decoded->message)) {
        h.group_id = priv->group_id;
        h.epoch = priv->epoch;
        h.content_type = priv->content_type;
    } else if (const auto* pub = std::get_if<mls::PublicMessage>(&decoded->message)) {
        h.group_id = pub->content.group_id;
        h.epoch = pub->content.epoch;
        h.content_type = pub->content.content_type();
    }
    return h;
}

}  // namespace tv::instance
