/*
 * Converts between field lists and form-urlencoded text. Encoding sorts its own copy of the fields
 * and escapes them one by one; parsing splits the text at separators first and unescapes each
 * piece afterwards, so an escaped "&" or "=" stays part of its name or value.
 */
#include "common/http/form.hpp"

#include <algorithm>

namespace tv::http {

namespace {

void escape_into(std::string& out, std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    // Unsigned, so that bytes from 0x80 up shift to a digit index of 0 to 15: 0xE9 becomes "%E9".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns nothing at the first "%" not followed by two hex digits, so a partly decoded string
// never gets out.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            // Both digits must lie inside the string: "%41" has size 3 and passes at i = 0, "%4"
            // does not.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::string form_encode(FormFields fields) {
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : fields) {
        // Holds even when the first name and value are both empty, since its "=" is already in the
        // output.
        if (!out.empty()) out.push_back('&');
        escape_into(out, name);
        out.push_back('=');
        escape_into(out, value);
    }
    return out;
}

FormFields parse_query(std::string_view query) {
    FormFields out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (field.empty()) continue;
        // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
        const auto eq = field.find('=');
        auto name = unescape(field.substr(0, eq));
        auto value = unescape(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
        if (name && value) out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

std::optional<std::string> first_value(const FormFields& fields, std::string_view name) {
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    return std::nullopt;
}

}  // namespace tv::http
