#pragma once
// Writes the agent's JSON objects: compact, keys in ascending byte order
// whatever order they were added in, byte fields as standard base64 strings.
// Hand-written so that a multi-megabyte state string is copied, not escaped
// byte by byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace tv::agent {

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 become U+FFFD so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& bytes(std::string_view key, ByteView value);
    // A base64 text already made (the packed state), moved in without a copy.
    JsonObject& base64_text(std::string_view key, std::string value);
    // null when `value` is none.
    JsonObject& optional_bytes(std::string_view key, const std::optional<Bytes>& value);
    JsonObject& number(std::string_view key, std::uint64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& text_list(std::string_view key, const std::vector<std::string>& values);
    JsonObject& text_list(std::string_view key, const std::vector<std::string_view>& values);
    // `json` must be one complete JSON value.
    JsonObject& raw(std::string_view key, std::string json);

    // The object's text; the builder is left empty.
    std::string finish();

private:
    // Values that are base64 need no escaping and are stored without quotes.
    struct Member {
        std::string key;
        std::string value;
        bool quoted_base64 = false;
    };
    std::vector<Member> members_;
};

}  // namespace tv::agent
