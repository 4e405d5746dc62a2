#include "agent/json_out.hpp"

#include <algorithm>

#include "common/base64.hpp"

namespace tv::agent {
namespace {

// Length of the valid UTF-8 sequence at `s[i]` (a non-ASCII byte), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence(text, i);
            if (len == 0) {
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

JsonObject& JsonObject::bytes(std::string_view key, ByteView value) { return base64_text(key, base64::encode(value)); }

JsonObject& JsonObject::base64_text(std::string_view key, std::string value) {
    members_.push_back({std::string(key), std::move(value), true});
    return *this;
}

JsonObject& JsonObject::optional_bytes(std::string_view key, const std::optional<Bytes>& value) {
    if (!value) return raw(key, "null");
    return bytes(key, *value);
}

JsonObject& JsonObject::number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }

JsonObject& JsonObject::boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

JsonObject& JsonObject::text_list(std::string_view key, const std::vector<std::string>& values) {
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
    members_.push_back({std::string(key), std::move(json), false});
    return *this;
}

std::string JsonObject::finish() {
    // std::string compares as unsigned bytes: ascending byte order of names.
    std::ranges::sort(members_, {}, &Member::key);
    std::size_t size = 2;
    for (const auto& m : members_) size += m.key.size() + m.value.size() + 6;
    std::string out;
    out.reserve(size);
    out.push_back('{');
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, members_[i].key);
        out.push_back(':');
        if (members_[i].quoted_base64) out.push_back('"');
        out.append(members_[i].value);
        if (members_[i].quoted_base64) out.push_back('"');
    }
    out.push_back('}');
    members_.clear();
    return out;
}

}  // namespace tv::agent
