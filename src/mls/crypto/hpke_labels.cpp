/*
 * Wraps the suite's extract and expand so that each output is bound to a version string, a suite
 * id and a label. The labelled input is assembled in a temporary buffer, passed to the KDF and
 * then wiped. Both peers must build identical bytes, so changing the order or spelling of a field
 * breaks interoperability.
 */
#include "mls/crypto/hpke_labels.hpp"

#include "mls/crypto/hpke.hpp"

namespace tv::mls::crypto {

namespace {
constexpr std::string_view kVersion = "HPKE-v1";

// Big-endian: 0x0020 is appended as 00 20.
void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put(Bytes& b, ByteView v) { b.insert(b.end(), v.begin(), v.end()); }
void put(Bytes& b, std::string_view v) { b.insert(b.end(), v.begin(), v.end()); }
}  // namespace

Bytes kem_suite_id(std::uint16_t kem_id) {
    Bytes id = to_bytes("KEM");
    put_u16(id, kem_id);
    return id;
}

Bytes hpke_suite_id(const CipherSuite& cs) {
    Bytes id = to_bytes("HPKE");
    put_u16(id, cs.hpke().kem_id());
    put_u16(id, cs.hpke().kdf_id());
    put_u16(id, cs.hpke().aead_id());
    return id;
}

Result<Bytes> hpke_labeled_extract(const CipherSuite& cs, ByteView suite_id, ByteView salt, std::string_view label,
                                   ByteView ikm) {
    Bytes labeled_ikm;
    // Reserving the full size avoids a reallocation, which would leave a copy of ikm in freed
    // memory that the wipe below cannot reach.
    labeled_ikm.reserve(kVersion.size() + suite_id.size() + label.size() + ikm.size());
    put(labeled_ikm, kVersion);
    put(labeled_ikm, suite_id);
    put(labeled_ikm, label);
    put(labeled_ikm, ikm);
    auto prk = cs.kdf_extract(salt, labeled_ikm);
    secure_wipe(labeled_ikm);
    return prk;
}

Result<Bytes> hpke_labeled_expand(const CipherSuite& cs, ByteView suite_id, ByteView prk, std::string_view label,
                                  ByteView info, std::size_t length) {
    // The length is encoded in two bytes below, so a larger one would be cut off there.
    if (length > 0xffff) return fail("hpke: LabeledExpand length too large");
    Bytes labeled_info;
    labeled_info.reserve(2 + kVersion.size() + suite_id.size() + label.size() + info.size());
    // With the length as part of the input, asking for 16 and for 32 bytes gives unrelated
    // outputs, not one that is a prefix of the other.
    put_u16(labeled_info, static_cast<std::uint16_t>(length));
    put(labeled_info, kVersion);
    put(labeled_info, suite_id);
    put(labeled_info, label);
    put(labeled_info, info);
    auto out = cs.kdf_expand(prk, labeled_info, length);
    secure_wipe(labeled_info);
    return out;
}

}  // namespace tv::mls::crypto
