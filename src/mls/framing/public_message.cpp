/*
 * Wraps signed handshake content for sending unencrypted and unwraps it on receipt. For member
 * senders both directions compute the membership tag through one helper: protecting stores the
 * tag, unprotecting recomputes and compares it. Other sender types get no tag, so for them
 * unwrapping checks content type, group and epoch alone.
 */
#include "mls/framing/public_message.hpp"

#include "mls/framing/content_auth.hpp"

namespace tv::mls::framing {

namespace {

// MAC(membership_key, AuthenticatedContentTBM{FramedContentTBS, auth})
Result<Bytes> membership_tag(const crypto::CipherSuite& cs, const FramedContent& content,
                             const FramedContentAuthData& auth, ByteView membership_key, const GroupContext& context) {
    codec::Writer w;
    encode_content_tbs(w, WireFormat::public_message, content, context);
    // The authentication data is part of the MAC input, so the content must be signed before the
    // tag is made, and changing it afterwards invalidates the tag.
    auth.encode(w, content.content_type());
    auto tbm = std::move(w).finish();
    if (!tbm) return tbm;
    return cs.mac(membership_key, *tbm);
}

}  // namespace

Result<PublicMessage> protect_public(const crypto::CipherSuite& cs, AuthenticatedContent ac, ByteView membership_key,
                                     const GroupContext& context) {
    if (ac.content.content_type() == ContentType::application) return fail(kApplicationInPublic);
    if (ac.wire_format != WireFormat::public_message) return fail("mls: content was signed for another wire format");
    PublicMessage msg;
    if (ac.content.sender.sender_type == SenderType::member) {
        TV_TRY(tag, membership_tag(cs, ac.content, ac.auth, membership_key, context));
        msg.membership_tag = std::move(*tag);
    }
    // The tag computation reads both parts, so they can be moved out of the argument no earlier
    // than this.
    msg.content = std::move(ac.content);
    msg.auth = std::move(ac.auth);
    return msg;
}

Result<AuthenticatedContent> unprotect_public(const crypto::CipherSuite& cs, const PublicMessage& msg,
                                              ByteView membership_key, const GroupContext& context) {
    if (msg.content.content_type() == ContentType::application) return fail(kApplicationInPublic);
    // Checked ahead of the tag, so a message from a neighbouring epoch gets this error and not a
    // tag mismatch.
    if (msg.content.group_id != context.group_id || msg.content.epoch != context.epoch)
        return fail("mls: public message is for another group or epoch");
    if (msg.content.sender.sender_type == SenderType::member) {
        TV_TRY(tag, membership_tag(cs, msg.content, msg.auth, membership_key, context));
        if (!equal_ct(*tag, msg.membership_tag)) return fail(kBadMembershipTag);
    }
    return AuthenticatedContent{WireFormat::public_message, msg.content, msg.auth};
}

}  // namespace tv::mls::framing
