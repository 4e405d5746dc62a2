#pragma once
// Bearer tokens, one-use codes and signed media URLs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::instance {

// `n` random bytes as lower-case hex.
Result<std::string> random_hex(std::size_t n);
// A new bearer token: 32 random bytes as 64 hex digits.
Result<std::string> new_token();
// What the server stores of a token or code: its SHA-256.
Bytes token_hash(std::string_view token);

// Signs and checks media capability URLs with a secret kept in the data
// folder (created on first start, owner-only).
class UrlSigner {
public:
    static Result<UrlSigner> open(const std::filesystem::path& secret_file);
    // With a key kept elsewhere (shared by several processes).
    static UrlSigner with_key(Bytes key) { return UrlSigner(std::move(key)); }
    // Hex HMAC-SHA-256 over the id and the expiry (Unix seconds).
    std::string sign(std::string_view id, std::int64_t expires) const;
    bool verify(std::string_view id, std::int64_t expires, std::string_view signature_hex) const;

private:
    explicit UrlSigner(Bytes key) : key_(std::move(key)) {}
    Bytes key_;
};

}  // namespace tv::instance
