#pragma once
// How keys map to file names in the store's folder and back. Keys are arbitrary
// bytes, so a name is the key in hex; keys too long for a portable file name
// are stored under the hex SHA-256 of the key instead (and cannot be listed,
// since a digest cannot be turned back into its key).
#include <optional>
#include <string>
#include <string_view>

namespace tv::host::kv {

// Longest key stored under a plain (reversible) name: 90 bytes = 180 hex digits.
inline constexpr std::size_t kMaxPlainKeyBytes = 90;

std::string file_name(std::string_view key);

// The key a directory entry stands for, or nullopt for names that are not
// listable key files (wrong suffix, hashed names, undecodable hex).
std::optional<std::string> key_for_file(std::string_view name);

}  // namespace tv::host::kv
