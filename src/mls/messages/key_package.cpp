/*
 * Encodes, signs, references and checks a key package. One function writes all fields but the
 * signature, and the wire form, signing and validation reuse it so that they agree on the signed
 * bytes. The order of calls matters: the leaf node is signed first because its signature lies
 * inside the key package's signed content, then the key package, and only then is its reference
 * taken.
 */
#include "mls/messages/key_package.hpp"

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls {

void KeyPackage::encode_tbs(codec::Writer& w) const {
    w.u16(static_cast<std::uint16_t>(version));
    w.u16(cipher_suite);
    w.opaque(init_key);
    leaf_node.encode(w);
    encode_list(w, extensions);
}

void KeyPackage::encode(codec::Writer& w) const {
    encode_tbs(w);
    w.opaque(signature);
}

bool KeyPackage::decode(codec::Reader& r) {
    return decode_version(r, version) && r.u16(cipher_suite) && r.opaque(init_key) && leaf_node.decode(r) &&
           decode_extension_list(r, extensions) && r.opaque(signature);
}

Status KeyPackage::sign(const crypto::CipherSuite& cs, ByteView signature_private) {
    codec::Writer w;
    encode_tbs(w);
    TV_TRY(tbs, std::move(w).finish());
    TV_TRY(sig, crypto::sign_with_label(cs, signature_private, "KeyPackageTBS", *tbs));
    signature = std::move(*sig);
    return {};
}

Result<Bytes> KeyPackage::ref(const crypto::CipherSuite& cs) const {
    // The reference covers the full encoding, signature included, so signing again can change it.
    auto bytes = encode_to_bytes(*this);
    if (!bytes) return bytes;
    return crypto::make_key_package_ref(cs, *bytes);
}

Status KeyPackage::validate(const crypto::CipherSuite& cs, std::uint64_t now) const {
    if (cipher_suite != cs.id()) return fail("mls: key package is for another cipher suite");
    // This must precede the leaf's verify call, which passes no group_id or leaf_index: only a
    // key_package leaf is signed without them.
    if (leaf_node.leaf_node_source != LeafNodeSource::key_package)
        return fail("mls: key package leaf node does not come from a key package");
    if (!leaf_node.verify(cs)) return fail("mls: key package leaf node signature does not verify");
    codec::Writer w;
    encode_tbs(w);
    TV_TRY(tbs, std::move(w).finish());
    if (!crypto::verify_with_label(cs, leaf_node.signature_key, "KeyPackageTBS", *tbs, signature))
        return fail("mls: key package signature does not verify");
    // Both bounds are inclusive: with a lifetime of 100 to 200, now values 100 and 200 pass while
    // 99 and 201 fail.
    if (now < leaf_node.lifetime.not_before || now > leaf_node.lifetime.not_after)
        return fail("mls: key package lifetime does not cover the current time");
    if (!leaf_node.supports_credential(leaf_node.credential.credential_type))
        return fail("mls: key package credential type is not in its capabilities");
    if (init_key == leaf_node.encryption_key) return fail("mls: key package init_key equals its encryption_key");
    for (const auto& ext : leaf_node.extensions)
        if (!leaf_node.supports_extension(ext.extension_type))
            return fail("mls: leaf node carries extension " + std::to_string(ext.extension_type) +
                        " it does not support");
    return {};
}

}  // namespace tv::mls
