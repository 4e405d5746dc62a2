/*
 * Builds the byte strings that MLS feeds to its primitives and passes them to the cipher suite.
 * Each operation serialises a label and its content with a codec::Writer, returns early if the
 * encoding fails, and then makes one call on the suite or its HPKE object. The functions keep no
 * state, so two parties get matching results when suite, keys, label and content agree.
 */
#include "mls/crypto/mls_crypto.hpp"

#include "mls/codec/writer.hpp"
#include "mls/crypto/hpke.hpp"

namespace tv::mls::crypto {

namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

// opaque label<V> = "MLS 1.0 " + label, without building the joined string.
void write_label(codec::Writer& w, std::string_view label) {
    // The length covers both parts and must equal the bytes written next: for the label "key" it
    // is 8 + 3 = 11.
    w.varint(kLabelPrefix.size() + label.size());
    w.raw(as_bytes(kLabelPrefix));
    w.raw(as_bytes(label));
}

// struct { opaque label<V>; opaque content<V>; } as used by SignContent and
// EncryptContext.
Result<Bytes> labeled_pair(std::string_view label, ByteView content) {
    // The 16 covers the 8 prefix bytes and leaves 8 for the two length headers.
    codec::Writer w(16 + label.size() + content.size());
    write_label(w, label);
    w.opaque(content);
    return std::move(w).finish();
}

}  // namespace

Result<Bytes> expand_with_label(const CipherSuite& cs, ByteView secret, std::string_view label, ByteView context,
                                std::uint16_t length) {
    codec::Writer w(16 + label.size() + context.size());
    // The length goes into the info as well as to the expand call, so a 16-byte and a 32-byte
    // output under one label are unrelated, not a prefix of each other.
    w.u16(length);
    write_label(w, label);
    w.opaque(context);
    auto info = std::move(w).finish();
    if (!info) return info;
    return cs.kdf_expand(secret, *info, length);
}

Result<Bytes> derive_secret(const CipherSuite& cs, ByteView secret, std::string_view label) {
    return expand_with_label(cs, secret, label, {}, static_cast<std::uint16_t>(cs.hash_size()));
}

Result<Bytes> derive_tree_secret(const CipherSuite& cs, ByteView secret, std::string_view label,
                                 std::uint32_t generation, std::uint16_t length) {
    // Big-endian whatever the host order: generation 258 becomes 00 00 01 02.
    const std::uint8_t gen[4] = {static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
                                 static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation)};
    return expand_with_label(cs, secret, label, gen, length);
}

Result<Bytes> sign_with_label(const CipherSuite& cs, ByteView private_key, std::string_view label, ByteView content) {
    auto tbs = labeled_pair(label, content);
    if (!tbs) return tbs;
    return cs.sign(private_key, *tbs);
}

bool verify_with_label(const CipherSuite& cs, ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature) {
    auto tbs = labeled_pair(label, content);
    // An encoding failure counts as a failed verification, and the short circuit keeps an empty
    // result from being dereferenced.
    return tbs && cs.verify(public_key, *tbs, signature);
}

Result<HpkeCiphertext> encrypt_with_label(const CipherSuite& cs, ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext) {
    TV_TRY(info, labeled_pair(label, context));
    // Label and context enter through info, so decrypt_with_label must be given the same two
    // values or opening fails.
    return cs.hpke().seal_base(public_key, *info, {}, plaintext);
}

Result<Bytes> decrypt_with_label(const CipherSuite& cs, ByteView private_key, std::string_view label,
                                 ByteView context, ByteView kem_output, ByteView ciphertext) {
    auto info = labeled_pair(label, context);
    if (!info) return info;
    return cs.hpke().open_base(kem_output, private_key, *info, {}, ciphertext);
}

Result<Bytes> ref_hash(const CipherSuite& cs, std::string_view label, ByteView value) {
    codec::Writer w(8 + label.size() + value.size());
    // Written without write_label, since the callers' labels already contain the prefix and would
    // otherwise carry it twice.
    w.opaque(label);
    w.opaque(value);
    auto input = std::move(w).finish();
    if (!input) return input;
    return cs.hash(*input);
}

Result<Bytes> make_key_package_ref(const CipherSuite& cs, ByteView key_package) {
    return ref_hash(cs, "MLS 1.0 KeyPackage Reference", key_package);
}

Result<Bytes> make_proposal_ref(const CipherSuite& cs, ByteView authenticated_content) {
    return ref_hash(cs, "MLS 1.0 Proposal Reference", authenticated_content);
}

}  // namespace tv::mls::crypto
