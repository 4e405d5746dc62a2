/*
 * Decides from a page's response headers whether it may be shown in a frame, refusing at either
 * sign of a limit. A first X-Frame-Options value that is not empty is enough, whatever it says. So
 * is a frame-ancestors directive in any policy: its sources are not evaluated, so even
 * "frame-ancestors *" refuses.
 */
#include <string>

#include "host/features/reader/page_fetch.hpp"

namespace tv::host::reader {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The first white-space-separated word of a policy piece.
std::string_view first_word(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && is_space(piece[i])) ++i;
    std::size_t j = i;
    while (j < piece.size() && !is_space(piece[j])) ++j;
    return piece.substr(i, j - i);
}

}  // namespace

bool framing_allowed(const http::Headers& headers) {
    const auto xfo = headers.all("X-Frame-Options");
    if (!xfo.empty() && !xfo.front().empty()) return false;
    for (std::string_view policy : headers.all("Content-Security-Policy")) {
        // Directives end at ";"; several policies may be joined by ",".
        std::size_t start = 0;
        // With "a;" start reaches 2, the size, which substr still accepts; that empty piece has no
        // first word and ends the loop.
        while (start <= policy.size()) {
            const std::size_t end = policy.find_first_of(";,", start);
            const std::string_view piece = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (http::equal_ignoring_case(first_word(piece), "frame-ancestors")) return false;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    return true;
}

}  // namespace tv::host::reader
