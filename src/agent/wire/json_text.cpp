#include "agent/wire/json_text.hpp"

#include "common/text.hpp"

namespace tv::agent::wire {

void append_base64(std::string& out, ByteView data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    const std::size_t n = base64_size(data.size());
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

}  // namespace tv::agent::wire
