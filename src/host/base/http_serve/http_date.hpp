#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified and
// If-Modified-Since.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tv::host::http_serve {

std::string format_http_date(std::time_t t);
// The preferred form and the two obsolete ones HTTP/1.1 still accepts.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace tv::host::http_serve
