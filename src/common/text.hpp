#pragma once
#include <string>
#include <string_view>

namespace tv {

// White space (space, tab, CR, LF, VT, FF) trimmed at both ends.
std::string_view trim_space(std::string_view s);

// The text in double quotes with backslash escapes for quotes, backslashes
// and control characters, as messages quote outside input.
std::string quote(std::string_view s);

}  // namespace tv
