/*
 * Serialises a result record to JSON text by walking its field table twice: the first walk adds up
 * an upper bound for the length, the second appends the text. Both choose by member type at
 * compile time, so a member kind must be handled alike in value_bound and append_value. Lists of
 * records recurse through object_bound and append_object. A bound set too low would still give
 * correct text, but the string would reallocate, copying the data and leaving the old bytes in a
 * freed buffer.
 */
#pragma once
// The agent's reply line: the envelope with the result record written from
// its field table, keys in ascending byte order, bytes as standard base64,
// an absent optional as null. The whole line is sized first and written
// into one buffer, so the state is encoded once and never copied.
#include <string>
#include <string_view>

#include "agent/wire/field.hpp"
#include "agent/wire/json_text.hpp"
#include "common/base64.hpp"

namespace tv::agent::wire {

// {"error":text,"ok":false} and a line feed.
std::string failure_envelope(std::string_view text);

namespace detail {

// Declared ahead because value_bound and object_bound call each other for lists of records.
template <class R>
std::size_t object_bound(const R& record);

template <class M>
std::size_t value_bound(const M& v) {
    if constexpr (is_text<M>) {
        return json_string_bound(v);
    } else if constexpr (is_bytes<M>) {
        // Base64 text needs no escaping, so the two extra bytes are just the quotes: 4 bytes of
        // data give 8 + 2 = 10.
        return base64::encoded_size(v.size()) + 2;
    } else if constexpr (is_optional_bytes<M>) {
        return v ? base64::encoded_size(v->size()) + 2 : 4;
    } else if constexpr (std::is_same_v<M, bool>) {
        // Length of false, the longer of the two words.
        return 5;
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        // Length of -9223372036854775808, the longest 64-bit value.
        return 20;
    } else if constexpr (is_text_list<M> || is_optional_text_list<M>) {
        // Two brackets, then one byte per item for its comma; the last item has none, so a
        // non-empty list is counted one byte over.
        std::size_t n = 2;
        if constexpr (is_optional_text_list<M>) {
            if (!v) return 4;
            for (const auto& s : *v) n += json_string_bound(s) + 1;
        } else {
            for (const auto& s : v) n += json_string_bound(s) + 1;
        }
        return n;
    } else {
        static_assert(is_record_list<M>, "a member kind the writer does not know");
        std::size_t n = 2;
        for (const auto& r : v) n += object_bound(r) + 1;
        return n;
    }
}

void append_integer(std::string& out, std::int64_t v);
void append_text_list(std::string& out, const std::vector<std::string>& items);

template <class R>
void append_object(std::string& out, const R& record);

template <class M>
void append_value(std::string& out, const M& v) {
    if constexpr (is_text<M>) {
        append_json_string(out, v);
    } else if constexpr (is_bytes<M> || is_optional_bytes<M>) {
        if constexpr (is_optional_bytes<M>) {
            if (!v) {
                out.append("null");
                return;
            }
        }
        out.push_back('"');
        if constexpr (is_optional_bytes<M>) {
            base64::append(out, *v);
        } else {
            base64::append(out, v);
        }
        out.push_back('"');
    } else if constexpr (std::is_same_v<M, bool>) {
        out.append(v ? "true" : "false");
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        append_integer(out, v);
    } else if constexpr (is_optional_text_list<M>) {
        // An absent list becomes null, while a present but empty one becomes [].
        if (v) {
            append_text_list(out, *v);
        } else {
            out.append("null");
        }
    } else if constexpr (is_text_list<M>) {
        append_text_list(out, v);
    } else {
        out.push_back('[');
        bool first = true;
        for (const auto& r : v) {
            if (!first) out.push_back(',');
            first = false;
            append_object(out, r);
        }
        out.push_back(']');
    }
}

template <class R>
std::size_t object_bound(const R& record) {
    std::size_t n = 2;
    // The 4 covers two quotes, the colon and a comma: {"ok":true} is 11 bytes long and is bounded
    // as 2 + 2 + 4 + 5 = 13.
    for_each_field<R>([&](const auto& f) { n += f.key.size() + 4 + value_bound(record.*(f.member)); });
    return n;
}

template <class R>
void append_object(std::string& out, const R& record) {
    // Checked at compile time, so a table with its keys out of order fails to build instead of
    // changing the reply.
    static_assert(keys_ascend<R>(), "the agent writes keys in ascending byte order");
    out.push_back('{');
    bool first = true;
    for_each_field<R>([&](const auto& f) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(f.key);  // our own keys: nothing to escape
        out.append("\":");
        append_value(out, record.*(f.member));
    });
    out.push_back('}');
}

}  // namespace detail

// {"ok":true,"result":{...}} and a line feed.
template <class R>
std::string success_envelope(const R& result) {
    static constexpr std::string_view kHead = "{\"ok\":true,\"result\":";
    std::string out;
    // The extra 2 are the envelope's closing brace and the line feed.
    out.reserve(kHead.size() + detail::object_bound(result) + 2);
    out.append(kHead);
    detail::append_object(out, result);
    out.append("}\n");
    return out;
}

}  // namespace tv::agent::wire
