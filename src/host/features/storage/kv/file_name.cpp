/*
 * Maps a key to its file name and a file name back to its key, with a prefix telling one-way
 * hashed names from reversible hex ones.
 */
#include "host/features/storage/kv/file_name.hpp"

#include <openssl/sha.h>

#include "common/hex.hpp"

namespace tv::host::kv {
namespace {

constexpr std::string_view kSuffix = ".val";
constexpr std::string_view kHashedPrefix = "h_";

}  // namespace

std::string file_name(std::string_view key) {
    if (key.size() <= kMaxPlainKeyBytes) return hex::encode(as_bytes(key)) + std::string(kSuffix);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    return std::string(kHashedPrefix) + hex::encode(ByteView(digest, sizeof digest)) + std::string(kSuffix);
}

std::optional<std::string> key_for_file(std::string_view name) {
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    // "h" and "_" are not hex digits, so the name of a short key can never start with this prefix.
    if (name.starts_with(kHashedPrefix)) return std::nullopt;
    auto bytes = hex::decode(name);
    if (!bytes) return std::nullopt;
    return to_string(*bytes);
}

}  // namespace tv::host::kv
