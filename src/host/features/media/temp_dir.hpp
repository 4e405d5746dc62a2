#pragma once
// The private folder that holds every temporary media file of a run: encrypted
// uploads, downloaded ciphertext, decrypted media and previews.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::media {

// <user cache folder>/Tessivane/media, created with missing parents (mode 0700).
Result<std::filesystem::path> temp_dir();

// Deletes files (not folders) directly in `dir` whose modification time is at
// least 24 hours before `now`. Never fails; what cannot be deleted stays.
void sweep_stale(const std::filesystem::path& dir);
void sweep_stale(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// Deletes every file (not folders) directly in `dir`, ignoring failures.
void delete_files_in(const std::filesystem::path& dir);

// 32 lower-case hex digits from 16 random bytes.
Result<std::string> new_token();

// prefix + "-" + token + extension, where a non-empty extension without a
// leading "." gets one.
Result<std::string> random_filename(std::string_view prefix, std::string_view extension);

// The extension of a file name: from the last "." after the last "/" or "\",
// dot included; empty when there is none.
std::string extension_of(std::string_view name);

}  // namespace tv::host::media
