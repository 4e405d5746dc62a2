#pragma once
// Content-Type values: "type/subtype" with ";"-separated parameters, each a
// token "=" a token or a quoted string (RFC 9110 section 8.3.1). Type,
// subtype and parameter names are case-insensitive and come back lower case;
// values keep their case. Empty segments (";;", a trailing ";") are allowed,
// a repeated parameter keeps its first value.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

struct MediaType {
    std::string type;     // "text"
    std::string subtype;  // "html"
    std::vector<std::pair<std::string, std::string>> params;

    std::string essence() const { return type + "/" + subtype; }
    std::optional<std::string> param(std::string_view lower_case_name) const;
};

// Nothing when the value does not follow the grammar.
std::optional<MediaType> parse_media_type(std::string_view value);

}  // namespace tv::http
