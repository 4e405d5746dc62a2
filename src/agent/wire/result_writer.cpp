/*
 * Builds the error reply line, and the integer and string-list pieces that the record-writing
 * templates append to their buffer.
 */
#include "agent/wire/result_writer.hpp"

#include <charconv>

namespace tv::agent::wire {

std::string failure_envelope(std::string_view text) {
    std::string out;
    // The fixed text around the message takes 22 bytes, so 24 covers it.
    out.reserve(json_string_bound(text) + 24);
    out.append("{\"error\":");
    append_json_string(out, text);
    out.append(",\"ok\":false}\n");
    return out;
}

namespace detail {

void append_integer(std::string& out, std::int64_t v) {
    // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
    // of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_text_list(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, items[i]);
    }
    out.push_back(']');
}

}  // namespace detail
}  // namespace tv::agent::wire
