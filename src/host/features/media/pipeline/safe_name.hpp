#pragma once
// Names that come from outside (a chat attachment's name, a file the page
// offers for download) made safe to use as a file name in a folder the user
// chose, and free names in a folder for a batch of downloads.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::media_pipeline {

// Characters a shown or saved name must never carry: the C0 and C1 control
// characters and the bidirectional formatting marks (which can make
// "evil\u202Egpj.exe" read as "evilexe.jpg").
bool drop_unsafe_name_rune(char32_t c);

// The last path element of `name` ("/" and "\" both separate, trailing
// separators are ignored, a drive prefix such as "C:" is dropped), without
// unsafe characters or surrounding white space; `fallback` when nothing
// usable is left ("", "." or ".."). Invalid UTF-8 becomes U+FFFD.
std::string safe_filename_or(std::string_view name, std::string_view fallback);

// The stem and the extension (from the last "." after the last separator,
// dot included) of a file name.
std::pair<std::string, std::string> split_extension(std::string_view name);

// `folder` / `name`, or "stem (n)ext" for the smallest n from 2 up to 1000
// such that nothing exists there (links are not followed) and the path is
// not in `chosen`. When every one of those is taken, fails rather than
// overwrite anything.
Result<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view name,
                                          const std::set<std::filesystem::path>& chosen);

}  // namespace tv::host::media_pipeline
