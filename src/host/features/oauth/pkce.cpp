/*
 * Turns raw bytes, either random ones or a SHA-256 digest, into text that fits in a URL without
 * escaping. random_token and code_challenge both end in base64url.
 */
#include "host/features/oauth/pkce.hpp"

#include <openssl/sha.h>

#include "common/base64.hpp"
#include "common/random.hpp"

namespace tv::host::oauth {

std::string base64url(std::string_view bytes) {
    // Standard base64 pads to a multiple of four: 16 bytes give 24 characters, and dropping the
    // two "=" leaves 22.
    std::string s = base64::encode(as_bytes(bytes));
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return s;
}

Result<std::string> random_token(std::size_t bytes) {
    auto raw = random_bytes(bytes);
    if (!raw) return fail(Error::prefixed("googleoauth: entropy unavailable: ", raw.error()));
    return base64url(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

std::string code_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tv::host::oauth
