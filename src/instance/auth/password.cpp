/*
 * Derives scrypt hashes from passwords and writes or checks the text that holds hash, salt and
 * cost together. hash_password draws a new salt for each call, so the same password gives
 * different texts. verify_password takes salt and cost from the stored text, runs the same scrypt
 * helper and compares the results.
 */
#include "instance/auth/password.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <charconv>
#include <vector>

#include "common/base64.hpp"
#include "common/bytes.hpp"
#include "common/random.hpp"

namespace tv::instance {
namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

Result<Bytes> scrypt(std::string_view password, ByteView salt, const PasswordCost& cost) {
    // These limits also cover costs parsed from a stored text. They keep the shift below in range
    // and bound the work a damaged text can ask for.
    if (cost.log2_n < 1 || cost.log2_n > 22 || cost.r < 1 || cost.r > 32 || cost.p < 1 || cost.p > 16) {
        return fail("password: scrypt parameters out of range");
    }
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    if (kdf == nullptr) return fail("password: scrypt unavailable");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return fail("password: scrypt context");
    std::uint64_t n = std::uint64_t{1} << cost.log2_n;
    std::uint32_t r = cost.r;
    std::uint32_t p = cost.p;
    // scrypt needs about 128 * r * N bytes, so r 8 with log2_n 15 takes 32 MiB. OpenSSL refuses to
    // go over this 1 GiB limit, so log2_n 22 with r 8, at 4 GiB, passes the range check but still
    // fails.
    std::uint64_t maxmem = 1ULL << 30;
    // The array stores pointers to n, r, p and maxmem, which must therefore live until the
    // derivation is done.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(kHashSize);
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) return fail("password: scrypt failed");
    return out;
}

bool parse_unsigned(std::string_view s, unsigned& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check rejects trailing characters: "15x" parses as 15 but stops before the x. Empty
    // text and overflow are reported in ec.
    return ec == std::errc() && p == s.data() + s.size();
}

// Empty fields are kept, so "a$$b" gives three parts and the count is the number of separators
// plus one. The parts point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        const auto pos = s.find(sep);
        out.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return out;
        s.remove_prefix(pos + 1);
    }
}

}  // namespace

Result<std::string> hash_password(std::string_view password, PasswordCost cost) {
    TV_TRY(salt, random_bytes(kSaltSize));
    TV_TRY(hash, scrypt(password, *salt, cost));
    return "scrypt$" + std::to_string(cost.log2_n) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) +
           "$" + base64::encode(*salt) + "$" + base64::encode(*hash);
}

Result<bool> verify_password(std::string_view password, std::string_view stored) {
    const auto parts = split(stored, '$');
    PasswordCost cost;
    if (parts.size() != 6 || parts[0] != "scrypt" || !parse_unsigned(parts[1], cost.log2_n) ||
        !parse_unsigned(parts[2], cost.r) || !parse_unsigned(parts[3], cost.p)) {
        return fail("password: stored hash has an unknown form");
    }
    auto salt = base64::decode(parts[4]);
    auto expected = base64::decode(parts[5]);
    // scrypt returns kHashSize bytes, so a stored hash of another length could not match; it is
    // reported as a damaged text, not as a wrong password.
    if (!salt || !expected || expected->size() != kHashSize) return fail("password: stored hash has an unknown form");
    TV_TRY(actual, scrypt(password, *salt, cost));
    return equal_ct(*actual, *expected);
}

}  // namespace tv::instance
