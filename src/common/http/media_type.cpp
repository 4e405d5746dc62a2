/*
 * Parses a Content-Type value in one pass from left to right, without backtracking. A small cursor
 * class reads tokens and quoted strings, and the parser on top of it gives up at the first
 * departure from the grammar, so a caller gets a complete result or none. For example, text/HTML;
 * Charset="UTF-8" yields "text", "html" and the parameter "charset" with the value "UTF-8".
 */
#include "common/http/media_type.hpp"

#include <cstring>

namespace tv::http {

namespace {

bool is_tchar(char c) {
    // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
    // first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    // Needs done() to be false; there is no bounds check here.
    char peek() const { return s_[i_]; }
    bool take(char c) {
        if (done() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    void skip_ows() {
        while (!done() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    std::string token() {
        std::string out;
        while (!done() && is_tchar(s_[i_])) out.push_back(lower(s_[i_++]));
        return out;
    }
    std::string raw_token() {
        std::string out;
        while (!done() && is_tchar(s_[i_])) out.push_back(s_[i_++]);
        return out;
    }
    // Call only when peek() is the opening quote, which is skipped unchecked. A backslash makes
    // the next character literal, so an escaped quote does not end the string.
    std::optional<std::string> quoted() {
        std::string out;
        ++i_;  // the opening quote
        while (!done()) {
            const char c = s_[i_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (done()) return std::nullopt;
                out.push_back(s_[i_++]);
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                return std::nullopt;
            } else {
                out.push_back(c);
            }
        }
        return std::nullopt;  // unterminated
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<std::string> MediaType::param(std::string_view lower_case_name) const {
    for (const auto& [name, value] : params) {
        if (name == lower_case_name) return value;
    }
    return std::nullopt;
}

std::optional<MediaType> parse_media_type(std::string_view value) {
    Reader r(value);
    MediaType mt;
    r.skip_ows();
    mt.type = r.token();
    if (mt.type.empty() || !r.take('/')) return std::nullopt;
    mt.subtype = r.token();
    if (mt.subtype.empty()) return std::nullopt;
    r.skip_ows();
    while (!r.done()) {
        if (!r.take(';')) return std::nullopt;
        r.skip_ows();
        // Leaves the ";" for the next round's take(), which requires one before each segment.
        if (r.done() || r.peek() == ';') continue;  // an empty segment
        std::string name = r.token();
        if (name.empty() || !r.take('=')) return std::nullopt;
        std::optional<std::string> v;
        if (!r.done() && r.peek() == '"') {
            v = r.quoted();
        } else {
            v = r.raw_token();
            // An unquoted value must have at least one character, while a quoted one may be empty:
            // a="" is accepted, a= is not.
            if (v->empty()) v.reset();
        }
        if (!v) return std::nullopt;
        // A repeated parameter is still parsed in full before it is ignored, so a malformed repeat
        // rejects the whole value.
        if (!mt.param(name)) mt.params.emplace_back(std::move(name), std::move(*v));
        r.skip_ows();
    }
    return mt;
}

}  // namespace tv::http
