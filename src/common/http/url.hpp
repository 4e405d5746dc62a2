#pragma once
// Absolute URLs as the HTTP client will send them (libcurl's URL parser):
// parsed into the parts callers log or check, and written back out in the
// normalised form that goes on the wire.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::http {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // "" when the URL has none
    std::string port;    // "" when not given
    std::string text;    // the whole URL, normalised ("HTTP://a" -> "http://a/")

    // "host" or "host:port", for log lines that must not show paths or queries.
    std::string authority() const { return port.empty() ? host : host + ":" + port; }
};

// Any scheme; blanks in the path or query are escaped. The error text is the
// parser's reason ("Bad hostname").
Result<Url> parse_url(std::string_view text);

}  // namespace tv::http
