#pragma once
// The pieces of JSON text the agent writes by hand: strings appended
// straight into the one buffer of a reply (base64 strings go in through
// base64::append), so that a multi-megabyte state is encoded once, not
// copied and escaped again.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace tv::agent::wire {

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 become U+FFFD so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// The most bytes append_json_string can write for `text`.
inline std::size_t json_string_bound(std::string_view text) { return 2 + 6 * text.size(); }

}  // namespace tv::agent::wire
