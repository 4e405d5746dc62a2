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

// Room left after an object's text for the envelope's head and tail.
inline constexpr std::size_t kEnvelopeSlack = 32;

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 become U+FFFD so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Appends the standard base64 (with padding) of `data` to `out`. The agent's
// own encoder because the state, its largest output, is encoded straight
// into the reply rather than into a string of its own first.
void append_base64(std::string& out, ByteView data);

class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& bytes(std::string_view key, ByteView value);
    // Bytes held in a string (the packed state), kept as they are and
    // encoded straight into the output by finish(): no intermediate copy.
    JsonObject& bytes(std::string_view key, std::string value);
    // null when `value` is none.
    JsonObject& optional_bytes(std::string_view key, const std::optional<Bytes>& value);
    JsonObject& number(std::string_view key, std::uint64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& text_list(std::string_view key, const std::vector<std::string>& values);
    JsonObject& text_list(std::string_view key, const std::vector<std::string_view>& values);
    // `json` must be one complete JSON value.
    JsonObject& raw(std::string_view key, std::string json);

    // The object's text; the builder is left empty. The text has spare
    // capacity for the envelope around it (see success_envelope).
    std::string finish();

private:
    struct Member {
        std::string key;
        std::string value;
        bool encode = false;  // `value` holds raw bytes, written as a base64 string
    };
    std::vector<Member> members_;
};

}  // namespace tv::agent
