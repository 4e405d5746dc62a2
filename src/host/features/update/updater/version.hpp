#pragma once
// Release version numbers: exactly three dot-separated base-10 integers,
// compared as numbers (1.0.10 is newer than 1.0.9). No pre-release or build
// suffixes.
#include <array>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::updater {

using VersionNumbers = std::array<std::int64_t, 3>;  // major, minor, patch

// Trims white space around the whole text, not around the parts. Errors:
// "expected 3 dot-separated parts, got N", "invalid segment \"part\"" (the
// first part that is not a non-negative integer).
Result<VersionNumbers> parse_version(std::string_view text);

// -1 when `a` is older than `b`, 0 when equal, 1 when newer. Errors:
// "parse version \"text\": <parse error>" for the first text that fails.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace tv::host::updater
