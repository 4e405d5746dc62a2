#pragma once
// application/x-www-form-urlencoded, as HTML forms and OAuth speak it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Fields sorted by name (fields of the same name keep their order), joined
// with "&"; names and values escaped with "%XX" except A-Z a-z 0-9 "-_.~",
// a blank written as "+".
std::string form_encode(FormFields fields);

// "a=1&b=x+y" back into fields, in order: "+" is a blank, "%XX" a byte; a
// field without "=" has an empty value; a field with a broken escape is
// dropped.
FormFields parse_query(std::string_view query);

// The first value of `name` in `fields`, if any.
std::optional<std::string> first_value(const FormFields& fields, std::string_view name);

}  // namespace tv::http
