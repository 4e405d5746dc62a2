/*
 * Encodes, decodes, signs and verifies a group info. The signed content is every field except the
 * signature, and the wire form is that same content with the signature appended. Signing must
 * therefore come after all other fields are set, and before encoding for the wire.
 */
#include "mls/messages/group_info.hpp"

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls {

void GroupInfo::encode_tbs(codec::Writer& w) const {
    group_context.encode(w);
    encode_list(w, extensions);
    w.opaque(confirmation_tag);
    w.u32(signer);
}

void GroupInfo::encode(codec::Writer& w) const {
    encode_tbs(w);
    w.opaque(signature);
}

bool GroupInfo::decode(codec::Reader& r) {
    return group_context.decode(r) && decode_extension_list(r, extensions) && r.opaque(confirmation_tag) &&
           r.u32(signer) && r.opaque(signature);
}

Status GroupInfo::sign(const crypto::CipherSuite& cs, ByteView signature_private) {
    codec::Writer w;
    encode_tbs(w);
    TV_TRY(tbs, std::move(w).finish());
    TV_TRY(sig, crypto::sign_with_label(cs, signature_private, "GroupInfoTBS", *tbs));
    signature = std::move(*sig);
    return {};
}

bool GroupInfo::verify(const crypto::CipherSuite& cs, ByteView signer_public) const {
    codec::Writer w;
    encode_tbs(w);
    auto tbs = std::move(w).finish();
    // An encoding failure and a bad signature both give false.
    return tbs && crypto::verify_with_label(cs, signer_public, "GroupInfoTBS", *tbs, signature);
}

}  // namespace tv::mls
