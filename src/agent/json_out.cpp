/*
 * Collects an object's members either as finished JSON text or as raw bytes, and writes them in
 * one pass in finish(). The setters for text, numbers, booleans and lists render their value at
 * once and pass it to raw(), while bytes() stores the data untouched and leaves the base64 step to
 * finish(). The two append functions add to whatever the output already holds, which lets finish()
 * build the whole object in a single string.
 */
#include "agent/json_out.hpp"

#include "common/text.hpp"

#include <algorithm>


namespace tv::agent {


void append_base64(std::string& out, ByteView data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    // Each started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
    const std::size_t n = (data.size() + 2) / 3 * 4;
    // The first start characters are kept and the rest arrive uninitialized, so the lambda must
    // write exactly n of them. It works from base because the resize may have moved the string.
    out.resize_and_overwrite(start + n, [&](char* base, std::size_t) {
        char* p = base + start;
        std::size_t i = 0;
        for (; i + 3 <= data.size(); i += 3) {
            const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
            *p++ = kAlphabet[(v >> 18) & 63];
            *p++ = kAlphabet[(v >> 12) & 63];
            *p++ = kAlphabet[(v >> 6) & 63];
            *p++ = kAlphabet[v & 63];
        }
        const std::size_t rest = data.size() - i;
        if (rest > 0) {
            // One or two bytes remain. The absent low bits count as zero and '=' fills the unused
            // places: the single byte 0x4D becomes "TQ==".
            std::uint32_t v = std::uint32_t{data[i]} << 16;
            if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
            *p++ = kAlphabet[(v >> 18) & 63];
            *p++ = kAlphabet[(v >> 12) & 63];
            *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            *p++ = '=';
        }
        return start + n;
    });
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) {
                // No valid sequence starts here, so just this one byte is replaced and scanning
                // resumes at the next; a broken lead byte therefore does not swallow valid text
                // after it.
                out.append("\xEF\xBF\xBD");
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
    std::string v;
    append_json_string(v, value);
    return raw(key, std::move(v));
}

JsonObject& JsonObject::bytes(std::string_view key, ByteView value) {
    members_.push_back({std::string(key), std::string(value.begin(), value.end()), true});
    return *this;
}

JsonObject& JsonObject::bytes(std::string_view key, std::string value) {
    members_.push_back({std::string(key), std::move(value), true});
    return *this;
}

JsonObject& JsonObject::optional_bytes(std::string_view key, const std::optional<Bytes>& value) {
    // Only an absent value becomes null; a present but empty one is written as "".
    if (!value) return raw(key, "null");
    return bytes(key, *value);
}

JsonObject& JsonObject::number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }

JsonObject& JsonObject::boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

JsonObject& JsonObject::text_list(std::string_view key, const std::vector<std::string>& values) {
    // These views borrow from values, which outlives the call that renders them.
    std::vector<std::string_view> views(values.begin(), values.end());
    return text_list(key, views);
}

JsonObject& JsonObject::text_list(std::string_view key, const std::vector<std::string_view>& values) {
    std::string v = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) v.push_back(',');
        append_json_string(v, values[i]);
    }
    v.push_back(']');
    return raw(key, std::move(v));
}

JsonObject& JsonObject::raw(std::string_view key, std::string json) {
    // The text goes into the output verbatim, and a repeated key is not detected: both members
    // would be written.
    members_.push_back({std::string(key), std::move(json), false});
    return *this;
}

std::string JsonObject::finish() {
    // std::string compares as unsigned bytes: ascending byte order of names.
    std::ranges::sort(members_, {}, &Member::key);
    std::size_t size = 2 + kEnvelopeSlack;
    for (const auto& m : members_) {
        size += 2 * m.key.size() + 6 + (m.encode ? (m.value.size() + 2) / 3 * 4 + 2 : m.value.size());
    }
    std::string out;
    out.reserve(size);
    out.push_back('{');
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, members_[i].key);
        out.push_back(':');
        if (members_[i].encode) {
            out.push_back('"');
            append_base64(out, as_bytes(members_[i].value));
            out.push_back('"');
        } else {
            out.append(members_[i].value);
        }
    }
    out.push_back('}');
    members_.clear();
    return out;
}

}  // namespace tv::agent
