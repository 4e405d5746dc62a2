/*
 * Produces and checks signatures over framed content. Signing and verifying share one encoder for
 * the signed bytes, so any change to it affects both sides alike. The signed content can then be
 * serialised again, this time with its signature, as input for the confirmed transcript hash.
 */
#include "mls/framing/content_auth.hpp"

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls::framing {

void encode_content_tbs(codec::Writer& w, WireFormat wire_format, const FramedContent& content,
                        const GroupContext& context) {
    w.u16(static_cast<std::uint16_t>(ProtocolVersion::mls10));
    w.u16(static_cast<std::uint16_t>(wire_format));
    content.encode(w);
    const auto type = content.sender.sender_type;
    // For other sender types the context is left out, so their signatures do not depend on the
    // group state passed in.
    if (type == SenderType::member || type == SenderType::new_member_commit) context.encode(w);
}

Result<AuthenticatedContent> sign_content(const crypto::CipherSuite& cs, WireFormat wire_format,
                                          FramedContent content, ByteView signature_private,
                                          const GroupContext& context) {
    codec::Writer w;
    encode_content_tbs(w, wire_format, content, context);
    TV_TRY(tbs, std::move(w).finish());
    TV_TRY(sig, crypto::sign_with_label(cs, signature_private, "FramedContentTBS", *tbs));
    AuthenticatedContent ac;
    ac.wire_format = wire_format;
    // Moved only now, because the encoding above still had to read it.
    ac.content = std::move(content);
    ac.auth.signature = std::move(*sig);
    return ac;
}

Status verify_content(const crypto::CipherSuite& cs, const AuthenticatedContent& ac, ByteView signature_public,
                      const GroupContext& context) {
    codec::Writer w;
    encode_content_tbs(w, ac.wire_format, ac.content, context);
    TV_TRY(tbs, std::move(w).finish());
    if (!crypto::verify_with_label(cs, signature_public, "FramedContentTBS", *tbs, ac.auth.signature))
        return fail(kBadSignature);
    return {};
}

Result<Bytes> confirmed_transcript_input(const AuthenticatedContent& ac) {
    codec::Writer w;
    // Unlike the signed bytes, this input has neither the protocol version nor the group context.
    w.u16(static_cast<std::uint16_t>(ac.wire_format));
    ac.content.encode(w);
    w.opaque(ac.auth.signature);
    return std::move(w).finish();
}

}  // namespace tv::mls::framing
