#pragma once
// Small whole-file operations whose errors read like the operating system's:
// the operation, the path, then the system's text ("open /x: Permission denied").
// Absence is reported as a value, not an error, because both storage
// components treat a missing file as "nothing stored".
#include <filesystem>
#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::files {

// The file's bytes, or nullopt when it does not exist.
Result<std::optional<Bytes>> read_if_exists(const std::filesystem::path& path);

// Deletes a file; a file that does not exist is success.
Status remove_if_exists(const std::filesystem::path& path);

// Whether something exists at `path` (symbolic links followed).
Result<bool> exists(const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file of that name.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tv::host::files
