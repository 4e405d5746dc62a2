#pragma once
// Reading request bodies: one JSON object, typed fields, one-line reasons.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "instance/storage/fault.hpp"

namespace tv::instance::fields {

using nlohmann::json;

Outcome<json> object(std::string_view body);

// Required fields.
Outcome<std::string> text(const json& o, const char* key);
Outcome<std::int64_t> integer(const json& o, const char* key);
Outcome<Bytes> bytes(const json& o, const char* key);
// Optional fields: absent or null gives nullopt.
Outcome<std::optional<std::string>> opt_text(const json& o, const char* key);
Outcome<std::optional<Bytes>> opt_bytes(const json& o, const char* key);
// Lists (absent: empty).
Outcome<std::vector<std::int64_t>> integers(const json& o, const char* key);
Outcome<std::vector<std::string>> texts(const json& o, const char* key);
Outcome<std::vector<Bytes>> byte_list(const json& o, const char* key);

}  // namespace tv::instance::fields
