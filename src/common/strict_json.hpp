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
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::json {

inline constexpr std::size_t kDefaultMaxDepth = 128;

Result<nlohmann::json> read_strict(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// "line L, column C" of byte offset `pos` in `text` (both counted from 1;
// columns count bytes).
std::string describe_position(std::string_view text, std::size_t pos);

// The JSON kind of a value as error texts name it: "null", "boolean",
// "string", "integer", "number", "array", "object".
std::string_view kind_name(const nlohmann::json& value);

}  // namespace tv::json
