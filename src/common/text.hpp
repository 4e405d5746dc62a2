#pragma once
#include <string>
#include <string_view>

namespace tv {

// White space (space, tab, CR, LF, VT, FF) trimmed at both ends.
std::string_view trim_space(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i] (a non-ASCII lead
// byte), or 0 when it is not one: overlong forms, surrogates, code points
// above U+10FFFF and cut-off sequences are refused.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Whether all of `s` is valid UTF-8 by the rules above.
bool valid_utf8(std::string_view s);

// The text in double quotes with backslash escapes for quotes, backslashes
// and control characters, as messages quote outside input.
std::string quote(std::string_view s);

}  // namespace tv
