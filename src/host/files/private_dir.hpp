#pragma once
// Storage folders hold the user's data, so every folder we create on the way
// is owner-only (0700). Folders that already exist are left as they are.
#include <filesystem>

#include "common/error.hpp"

namespace tv::host::files {

// Creates `dir` and any missing parents with mode 0700. An existing folder is
// success; an existing non-folder fails.
Status make_private_dirs(const std::filesystem::path& dir);

}  // namespace tv::host::files
