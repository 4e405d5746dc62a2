// "crypto-basics": the labelled operations of RFC 9420 section 5 for one
// cipher suite.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/mls_crypto.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

using namespace tv::mls::crypto;

// Runs one test case through six labelled operations in turn: a reference hash, an expansion, two
// secret derivations, signing and public-key encryption. Each block reads its own JSON object,
// recomputes the result with the suite that suite_of picked, and returns at the first mismatch, so
// a later block runs only when the earlier ones passed. Derived outputs are compared byte for
// byte, while signing and encryption are also tried in both directions and with one altered input
// that must be refused.
Status check(const nlohmann::json& c) {
    TV_TRY(suite, suite_of(c));
    const auto* cs = *suite;

    {
        const auto& v = c.at("ref_hash");
        TV_TRY(value, hex_field(v, "value"));
        TV_TRY(want, hex_field(v, "out"));
        TV_TRY(out, ref_hash(*cs, v.at("label").get<std::string>(), *value));
        TV_TRY_STATUS(expect_equal("ref_hash", *out, *want));
    }
    {
        const auto& v = c.at("expand_with_label");
        TV_TRY(secret, hex_field(v, "secret"));
        TV_TRY(context, hex_field(v, "context"));
        TV_TRY(want, hex_field(v, "out"));
        TV_TRY(out, expand_with_label(*cs, *secret, v.at("label").get<std::string>(), *context,
                                      v.at("length").get<std::uint16_t>()));
        TV_TRY_STATUS(expect_equal("expand_with_label", *out, *want));
    }
    {
        const auto& v = c.at("derive_secret");
        TV_TRY(secret, hex_field(v, "secret"));
        TV_TRY(want, hex_field(v, "out"));
        TV_TRY(out, derive_secret(*cs, *secret, v.at("label").get<std::string>()));
        TV_TRY_STATUS(expect_equal("derive_secret", *out, *want));
    }
    {
        const auto& v = c.at("derive_tree_secret");
        TV_TRY(secret, hex_field(v, "secret"));
        TV_TRY(want, hex_field(v, "out"));
        TV_TRY(out, derive_tree_secret(*cs, *secret, v.at("label").get<std::string>(),
                                       v.at("generation").get<std::uint32_t>(), v.at("length").get<std::uint16_t>()));
        TV_TRY_STATUS(expect_equal("derive_tree_secret", *out, *want));
    }
    {
        const auto& v = c.at("sign_with_label");
        TV_TRY(priv, hex_field(v, "priv"));
        TV_TRY(pub, hex_field(v, "pub"));
        TV_TRY(content, hex_field(v, "content"));
        TV_TRY(signature, hex_field(v, "signature"));
        const auto label = v.at("label").get<std::string>();
        // The given signature is tried before our own signing, so a failure here points at
        // verification or the inputs, and a failure further down points at sign_with_label.
        if (!verify_with_label(*cs, *pub, label, *content, *signature))
            return fail("sign_with_label: given signature does not verify");
        TV_TRY(own, sign_with_label(*cs, *priv, label, *content));
        if (!verify_with_label(*cs, *pub, label, *content, *own))
            return fail("sign_with_label: our signature does not verify");
        // Ed25519 is deterministic, so ours must equal the given one.
        TV_TRY_STATUS(expect_equal("sign_with_label", *own, *signature));
        (*content)[0] ^= 1;
        // The flip above changed content in place, so this check has to stay last: each earlier
        // step needs the original bytes. The signature already verified once, which leaves the
        // changed bit as the only reason for refusal.
        if (verify_with_label(*cs, *pub, label, *content, *signature))
            return fail("sign_with_label: signature verifies over altered content");
    }
    {
        const auto& v = c.at("encrypt_with_label");
        TV_TRY(priv, hex_field(v, "priv"));
        TV_TRY(pub, hex_field(v, "pub"));
        TV_TRY(context, hex_field(v, "context"));
        TV_TRY(plaintext, hex_field(v, "plaintext"));
        TV_TRY(kem_output, hex_field(v, "kem_output"));
        TV_TRY(ciphertext, hex_field(v, "ciphertext"));
        const auto label = v.at("label").get<std::string>();
        TV_TRY(opened, decrypt_with_label(*cs, *priv, label, *context, *kem_output, *ciphertext));
        TV_TRY_STATUS(expect_equal("decrypt_with_label", *opened, *plaintext));
        // HPKE seals under a fresh ephemeral key, so sealed cannot be compared with the given
        // kem_output and ciphertext. Opening it again and comparing the plaintext is the check
        // that remains.
        TV_TRY(sealed, encrypt_with_label(*cs, *pub, label, *context, *plaintext));
        TV_TRY(reopened, decrypt_with_label(*cs, *priv, label, *context, sealed->kem_output, sealed->ciphertext));
        TV_TRY_STATUS(expect_equal("encrypt_with_label round trip", *reopened, *plaintext));
        // Success is the failure here. All inputs but the label match the first decryption, which
        // worked, so a refusal shows that the label is bound into the key derivation.
        if (decrypt_with_label(*cs, *priv, label + "x", *context, *kem_output, *ciphertext))
            return fail("decrypt_with_label: opened under another label");
    }
    return {};
}

// The initialiser does the registration during program start-up, so nothing has to call check by
// name.
const bool registered = register_kind("crypto-basics", check);

}  // namespace
}  // namespace tv::mls::vectors
