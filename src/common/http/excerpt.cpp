#include "common/http/client.hpp"

namespace tv::http {

namespace {

constexpr std::size_t kExcerpt = 200;

// Where a cut at `n` bytes keeps a UTF-8 sequence whole.
std::size_t utf8_boundary(std::string_view s, std::size_t n) {
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

std::string body_excerpt(std::string_view body, bool more) {
    if (body.size() > kExcerpt) {
        body = body.substr(0, utf8_boundary(body, kExcerpt));
        more = true;
    }
    return std::string(body) + (more ? "..." : "");
}

std::string too_large_text(std::size_t cap) { return "reply larger than " + std::to_string(cap) + " bytes"; }

}  // namespace tv::http
