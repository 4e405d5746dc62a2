#pragma once
// A strict JSON reader for input we do not trust (RFC 8259 grammar, nothing
// more): exactly one value, optionally surrounded by white space; every
// object key at most once; strings must be valid UTF-8 without raw control
// characters; nesting is bounded so hostile input cannot exhaust the stack.
//
// Numbers keep their kind: an integer literal that fits is stored as an
// unsigned (non-negative) or signed (negative) 64-bit integer, anything else
// (fraction, exponent, too large) as a double, so callers can refuse
// fractional or out-of-range values for integer fields.
//
// Error texts name the fault and where it is ("... at line 3, column 7"),
// never echo the input beyond a key name.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::json {

inline constexpr std::size_t kDefaultMaxDepth = 128;

Result<nlohmann::json> read_strict(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// One member of an object whose value was checked but not built: the key,
// decoded, and the value's text exactly as it stands in the input.
struct RawMember {
    std::string key;
    std::string_view value;
};

// Reads `text` with read_strict's rules and error texts when it is one
// object, but keeps each member's value as its text instead of building it,
// for readers that decode large values (megabytes of base64) straight into
// their own buffers. Members come in document order. Valid JSON that is not
// an object fails with "invalid type: <kind>, expected <what>".
Result<std::vector<RawMember>> read_strict_members(std::string_view text, std::string_view what = "an object",
                                                   std::size_t max_depth = kDefaultMaxDepth);

// The characters of a raw string value (as read_strict_members keeps it)
// when it holds no escape: a view into it, no copy. None otherwise; such a
// value is read with read_strict.
std::optional<std::string_view> unescaped_string(std::string_view raw);

// "line L, column C" of byte offset `pos` in `text` (both counted from 1;
// columns count bytes).
std::string describe_position(std::string_view text, std::size_t pos);

// The JSON kind of a value as error texts name it: "null", "boolean",
// "string", "integer", "number", "array", "object".
std::string_view kind_name(const nlohmann::json& value);

}  // namespace tv::json
