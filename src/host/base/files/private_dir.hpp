#pragma once
// Storage folders hold the user's data, so every folder we create on the way
// is owner-only (0700), and the program's own top folders are kept so.
#include <filesystem>
#include <vector>

#include "common/error.hpp"

namespace tv::host::files {

// Creates `dir` and any missing parents with mode 0700. An existing folder is
// success; an existing non-folder fails.
Status make_private_dirs(const std::filesystem::path& dir);

// Makes `dir` (and missing parents) as above, then, when `dir` already
// existed with access for others, tightens it to 0700. Only a real folder of
// this user is changed; a link is never followed.
Status keep_private_dir(const std::filesystem::path& dir);

// The program's own folders, as browsers keep their profiles:
// <config>/Tessivane, the web view's data folder and <cache>/Tessivane.
Status keep_program_dirs_private(const std::filesystem::path& web_view_data);

}  // namespace tv::host::files
