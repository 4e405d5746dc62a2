#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tv::host::mls {

// The host part (with ":port" when given) of an absolute URL such as
// "https://example.org:8443/path"; nullopt when the text is not such a URL or
// its host is empty.
std::optional<std::string> url_host(std::string_view url);

}  // namespace tv::host::mls
