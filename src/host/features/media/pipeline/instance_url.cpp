/*
 * Decides whether a URL belongs to the configured instance by comparing it with the base URL. The
 * URL is trimmed before it is parsed, and that same trimmed text is returned, so the caller gets
 * exactly what was checked. Trimming works on UTF-8 bytes, matching blanks of one to three bytes
 * at either end.
 */
#include "host/features/media/pipeline/instance_url.hpp"

#include "common/http/headers.hpp"
#include "common/http/url.hpp"
#include "common/text.hpp"

namespace tv::host::media_pipeline {
namespace {

// The length of the Unicode blank that starts (or ends) `s`, 0 if none.
std::size_t leading_blank(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
    static constexpr std::string_view kMultiByte[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto blank : kMultiByte)
        if (s.starts_with(blank)) return blank.size();
    return 0;
}

std::size_t trailing_blank(std::string_view s) {
    // A suffix counts only when one blank fills it whole: for a final U+00A0 (C2 A0) the lone A0
    // matches nothing, then both bytes match with n = 2.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (leading_blank(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    while (std::size_t n = leading_blank(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_blank(s)) s.remove_suffix(n);
    return s;
}

Result<std::string> check_instance_url(std::string_view base, std::string_view url) {
    auto b = http::parse_url(base);
    if (!b || b->host.empty()) return fail("download: instance not configured");
    const std::string_view trimmed = trim_unicode_space(url);
    auto u = http::parse_url(trimmed);
    if (!u || u->host.empty() || u->scheme.empty()) return fail("download: invalid URL " + quote(url));
    // The scheme counts too: an http URL is refused under an https base, even on the same host.
    if (!http::equal_ignoring_case(u->scheme, b->scheme) || !http::equal_ignoring_case(u->authority(), b->authority())) {
        return fail("download: " + u->authority() + " is not on this instance (" + b->authority() + ")");
    }
    return std::string(trimmed);
}

}  // namespace tv::host::media_pipeline
