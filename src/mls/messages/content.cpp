/*
 * Encodes and decodes MLS message content and the public and private messages that carry it.
 * Values read early decide what follows: the content type selects the body and whether a
 * confirmation tag is present, the sender type whether there is an index and a membership tag.
 * Decoders must therefore keep the order of the encoders. A false return can leave earlier fields
 * overwritten.
 */
#include "mls/messages/content.hpp"

namespace tv::mls {

bool decode_content_type(codec::Reader& r, ContentType& t) {
    std::uint8_t v = 0;
    if (!r.u8(v)) return false;
    // Checked before the cast, so t is never set outside 1 to 3; 0 and 4 both fail.
    if (v < 1 || v > 3) return r.fail(Error("mls: unknown content type " + std::to_string(v)));
    t = static_cast<ContentType>(v);
    return true;
}

bool decode_wire_format(codec::Reader& r, WireFormat& f) {
    std::uint16_t v = 0;
    if (!r.u16(v)) return false;
    // On failure f keeps its old value; 1 and 5 are the outermost accepted values.
    if (v < 1 || v > 5) return r.fail(Error("mls: unknown wire format " + std::to_string(v)));
    f = static_cast<WireFormat>(v);
    return true;
}

// Takes five bytes for member and external senders and a single type byte for the others.
void Sender::encode(codec::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(sender_type));
    if (sender_type == SenderType::member || sender_type == SenderType::external) w.u32(index);
}

bool Sender::decode(codec::Reader& r) {
    std::uint8_t t = 0;
    if (!r.u8(t)) return false;
    if (t < 1 || t > 4) return r.fail(Error("mls: unknown sender type " + std::to_string(t)));
    sender_type = static_cast<SenderType>(t);
    // A reused Sender would otherwise keep its old index when the new type carries none.
    index = 0;
    if (sender_type == SenderType::member || sender_type == SenderType::external) return r.u32(index);
    return true;
}

void FramedContent::encode_body(codec::Writer& w) const {
    // The cases follow the order of the variant's alternatives and must agree with content_type(),
    // which tells the decoder what to expect.
    switch (content.index()) {
        case 0: w.opaque(std::get<Bytes>(content)); break;
        case 1: std::get<Proposal>(content).encode(w); break;
        default: std::get<Commit>(content).encode(w); break;
    }
}

bool FramedContent::decode_body(codec::Reader& r, ContentType type) {
    switch (type) {
        case ContentType::application: {
            Bytes data;
            if (!r.opaque(data)) return false;
            content = std::move(data);
            return true;
        }
        case ContentType::proposal: {
            Proposal p;
            if (!p.decode(r)) return false;
            content = std::move(p);
            return true;
        }
        case ContentType::commit: {
            Commit c;
            if (!c.decode(r)) return false;
            content = std::move(c);
            return true;
        }
    }
    // Reached only for a value outside the three cases; decode_content_type already refuses those
    // when called from decode.
    return r.fail(Error(codec::kBadValue));
}

void FramedContent::encode(codec::Writer& w) const {
    w.opaque(group_id);
    w.u64(epoch);
    sender.encode(w);
    w.opaque(authenticated_data);
    // Written ahead of the body because decode needs it to choose how to read the body.
    w.u8(static_cast<std::uint8_t>(content_type()));
    encode_body(w);
}

bool FramedContent::decode(codec::Reader& r) {
    ContentType type{};
    return r.opaque(group_id) && r.u64(epoch) && sender.decode(r) && r.opaque(authenticated_data) &&
           decode_content_type(r, type) && decode_body(r, type);
}

void FramedContentAuthData::encode(codec::Writer& w, ContentType type) const {
    w.opaque(signature);
    if (type == ContentType::commit) w.opaque(confirmation_tag);
}

bool FramedContentAuthData::decode(codec::Reader& r, ContentType type) {
    // Drops a tag left from an earlier decode, as only a commit brings a new one.
    confirmation_tag.clear();
    if (!r.opaque(signature)) return false;
    return type != ContentType::commit || r.opaque(confirmation_tag);
}

void AuthenticatedContent::encode(codec::Writer& w) const {
    w.u16(static_cast<std::uint16_t>(wire_format));
    content.encode(w);
    auth.encode(w, content.content_type());
}

bool AuthenticatedContent::decode(codec::Reader& r) {
    return decode_wire_format(r, wire_format) && content.decode(r) && auth.decode(r, content.content_type());
}

void PublicMessage::encode(codec::Writer& w) const {
    content.encode(w);
    auth.encode(w, content.content_type());
    if (content.sender.sender_type == SenderType::member) w.opaque(membership_tag);
}

bool PublicMessage::decode(codec::Reader& r) {
    // Content comes first: its type tells auth whether to read a confirmation tag, and its sender
    // decides on the membership tag below.
    if (!content.decode(r) || !auth.decode(r, content.content_type())) return false;
    membership_tag.clear();
    return content.sender.sender_type != SenderType::member || r.opaque(membership_tag);
}

// Group ID, epoch, content type and authenticated data are written in the clear, so a receiver can
// pick the group and epoch before decrypting.
void PrivateMessage::encode(codec::Writer& w) const {
    w.opaque(group_id);
    w.u64(epoch);
    w.u8(static_cast<std::uint8_t>(content_type));
    w.opaque(authenticated_data);
    w.opaque(encrypted_sender_data);
    w.opaque(ciphertext);
}

bool PrivateMessage::decode(codec::Reader& r) {
    return r.opaque(group_id) && r.u64(epoch) && decode_content_type(r, content_type) && r.opaque(authenticated_data) &&
           r.opaque(encrypted_sender_data) && r.opaque(ciphertext);
}

}  // namespace tv::mls
