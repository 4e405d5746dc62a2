#pragma once
// LabeledExtract / LabeledExpand of RFC 9180 section 4, and the suite_id
// strings they are bound to.
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::mls::crypto {

// "KEM" || I2OSP(kem_id, 2)
Bytes kem_suite_id(std::uint16_t kem_id);
// "HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2) of the suite's HPKE
Bytes hpke_suite_id(const CipherSuite& cs);

Result<Bytes> hpke_labeled_extract(const CipherSuite& cs, ByteView suite_id, ByteView salt, std::string_view label,
                                   ByteView ikm);
Result<Bytes> hpke_labeled_expand(const CipherSuite& cs, ByteView suite_id, ByteView prk, std::string_view label,
                                  ByteView info, std::size_t length);

}  // namespace tv::mls::crypto
