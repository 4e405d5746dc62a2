#pragma once
// The labelled operations MLS builds on its cipher suite (RFC 9420 sections
// 5.1.2, 5.1.3, 5.2, 5.3, 8): every label gets the "MLS 1.0 " prefix, except
// for RefHash whose label is used as given.
#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::mls::crypto {

// KDF.Expand(secret, KDFLabel{length, "MLS 1.0 " + label, context}, length)
Result<Bytes> expand_with_label(const CipherSuite& cs, ByteView secret, std::string_view label, ByteView context,
                                std::uint16_t length);
// ExpandWithLabel(secret, label, "", Nh)
Result<Bytes> derive_secret(const CipherSuite& cs, ByteView secret, std::string_view label);
// ExpandWithLabel(secret, label, uint32 generation, length)
Result<Bytes> derive_tree_secret(const CipherSuite& cs, ByteView secret, std::string_view label,
                                 std::uint32_t generation, std::uint16_t length);

// Signature over SignContent{"MLS 1.0 " + label, content}.
Result<Bytes> sign_with_label(const CipherSuite& cs, ByteView private_key, std::string_view label, ByteView content);
bool verify_with_label(const CipherSuite& cs, ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature);

// HPKE SealBase/OpenBase with info = EncryptContext{"MLS 1.0 " + label, context}
// and empty aad.
Result<HpkeCiphertext> encrypt_with_label(const CipherSuite& cs, ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext);
Result<Bytes> decrypt_with_label(const CipherSuite& cs, ByteView private_key, std::string_view label,
                                 ByteView context, ByteView kem_output, ByteView ciphertext);

// H(RefHashInput{label, value}).
Result<Bytes> ref_hash(const CipherSuite& cs, std::string_view label, ByteView value);
// RefHash("MLS 1.0 KeyPackage Reference", encoded KeyPackage)
Result<Bytes> make_key_package_ref(const CipherSuite& cs, ByteView key_package);
// RefHash("MLS 1.0 Proposal Reference", encoded AuthenticatedContent)
Result<Bytes> make_proposal_ref(const CipherSuite& cs, ByteView authenticated_content);

}  // namespace tv::mls::crypto
