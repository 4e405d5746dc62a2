/*
 * Parses and orders three-part version numbers. parse_version trims the text, splits it with
 * split_dots and converts each part with parse_integer; compare_versions parses both sides, then
 * lets the first differing number decide.
 */
#include "host/features/update/updater/version.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace tv::host::updater {
namespace {

// Keeps empty parts: "1.0." gives "1", "0" and "", and empty text gives one empty part, so the
// result always has at least one. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// A signed decimal integer with an optional "+" or "-", digits only, that
// fits in 64 bits; nothing else (no blanks, no empty text).
bool parse_integer(std::string_view s, std::int64_t& out) {
    // from_chars takes "-" but not "+", so the plus is removed here; without the second test "+-0"
    // would pass as 0.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, out);
    // Requiring the end rejects trailing text such as "3a".
    return ec == std::errc() && ptr == end;
}

}  // namespace

Result<VersionNumbers> parse_version(std::string_view text) {
    const auto parts = split_dots(trim_space(text));
    if (parts.size() != 3) return fail("expected 3 dot-separated parts, got " + std::to_string(parts.size()));
    VersionNumbers out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parse_integer(parts[i], out[i]) || out[i] < 0) return fail("invalid segment " + quote(parts[i]));
    }
    return out;
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    if (!va) return fail(Error::prefixed("parse version " + quote(a) + ": ", va.error()));
    auto vb = parse_version(b);
    if (!vb) return fail(Error::prefixed("parse version " + quote(b) + ": ", vb.error()));
    for (std::size_t i = 0; i < 3; ++i) {
        // For 1.2.0 against 1.1.9 the second numbers decide, 2 over 1, and the result is 1.
        if ((*va)[i] != (*vb)[i]) return (*va)[i] < (*vb)[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace tv::host::updater
