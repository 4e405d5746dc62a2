/*
 * Cuts the host and optional port out of an absolute URL in one pass of checks, from scheme to
 * authority, where the first failed check ends in nullopt.
 */
#include "host/features/mls/base_url.hpp"

namespace tv::host::mls {
namespace {

// Digits, "+", "-" and "." are accepted only after the first character, which must be a letter.
bool is_scheme_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
    }
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // An authority such as ":8443" has a port but no host.
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    for (char c : authority) {
        if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}') {
            return std::nullopt;
        }
    }
    return std::string(authority);
}

}  // namespace tv::host::mls
