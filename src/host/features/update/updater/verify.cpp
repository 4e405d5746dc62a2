/*
 * Decides whether downloaded bytes match their manifest entry. verify_artifact first compares the
 * digest from sha256_hex, then decodes key and signature from hex, checks their lengths and lets
 * ed25519_verifies run OpenSSL over the bytes. Success needs every step to pass.
 */
#include "host/features/update/updater/verify.hpp"

#include <openssl/evp.h>

#include <memory>

#include "common/hex.hpp"
#include "common/text.hpp"
#include "host/features/update/updater/errors.hpp"

namespace tv::host::updater {
namespace {

constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Any OpenSSL failure, such as a key it cannot load or a failed allocation, counts as not
// verified.
bool ed25519_verifies(ByteView message, ByteView signature, ByteView public_key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 hashes internally; OpenSSL offers it only
    // through the one-shot call below, which needs the whole message at once.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Compared with 1 because errors may come back as negative values, which would convert to
    // true.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::string sha256_hex(ByteView data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Empty text signals failure to the caller.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return hex::encode(ByteView(digest, size));
}

Status verify_artifact(ByteView artifact, const PlatformEntry& entry, std::string_view public_key_hex) {
    const std::string digest = sha256_hex(artifact);
    // The empty test matters: a manifest without sha256 leaves that field "", which would equal
    // the empty digest of a failed hash.
    if (digest.empty() || !equal_ignoring_case(digest, trim_space(entry.sha256))) return fail(kSHA256Mismatch);

    auto key = hex::decode(trim_space(public_key_hex));
    if (!key) return fail(Error::prefixed("updater: invalid compiled-in public key: ", key.error()));
    // 32 bytes means 64 hex digits once blanks around them are trimmed.
    if (key->size() != kPublicKeySize) {
        return fail("updater: invalid compiled-in public key: " + std::to_string(key->size()) + " bytes, not " +
                    std::to_string(kPublicKeySize));
    }

    auto sig = hex::decode(trim_space(entry.sig));
    if (!sig) return fail(wrap(kSignatureInvalid, "sig is not valid hex: " + sig.error().text()));
    if (sig->size() != kSignatureSize || !ed25519_verifies(artifact, *sig, *key)) return fail(kSignatureInvalid);
    return {};
}

}  // namespace tv::host::updater
