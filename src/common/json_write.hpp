#pragma once
// Compact JSON text of a value, the same text as nlohmann's dump() but with
// plain strings (printable ASCII without quote or backslash: base64, for
// one) copied whole instead of escaped character by character, which is
// most of the cost of writing a command that carries a large state.
#include <string>

#include <nlohmann/json.hpp>

namespace tv::json {

// Throws what dump() throws (invalid UTF-8 in a string).
std::string write_compact(const nlohmann::ordered_json& value);

}  // namespace tv::json
