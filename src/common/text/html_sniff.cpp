/*
 * Picks the encoding of an HTML byte stream by asking several sources in a fixed order and
 * stopping at the first that answers: byte order mark, transport label, declaration in the markup,
 * UTF-8 content, then windows-1252. The markup step walks the bytes with one Scanner, whose
 * position the tag and attribute readers share and move forward. A meta's attributes are gathered
 * first and judged together at its end. When the walk runs out of bytes without an answer, an XML
 * declaration at the very start is tried. The markup and content checks see only the first
 * kSniffLength bytes.
 */
#include "common/text/html_sniff.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text/decode.hpp"

namespace tv::text {

namespace {

bool is_space(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char lower(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

// Both strings are lower-cased as they are collected, so callers compare with lower-case text. The
// value is empty when the attribute has none.
struct Attribute {
    std::string name;
    std::string value;
};

// None means the tag's ">" was reached, and the position stays on it.
enum class Got { Attribute, None, OutOfBytes };

// The prescan's position over the bytes. Running past the end anywhere is
// "running out of bytes", which ends the whole prescan.
class Scanner {
public:
    explicit Scanner(std::string_view s) : b_(reinterpret_cast<const std::uint8_t*>(s.data())), n_(s.size()) {}

    // at() checks nothing, so a has() for the same offset must come first.
    bool has(std::size_t k = 0) const { return pos_ + k < n_; }
    std::uint8_t at(std::size_t k = 0) const { return b_[pos_ + k]; }
    std::size_t& pos() { return pos_; }

    bool starts_with(std::string_view pattern) const {
        // The pattern must not be empty, as size() - 1 would wrap around.
        if (!has(pattern.size() - 1)) return false;
        return std::equal(pattern.begin(), pattern.end(), b_ + pos_,
                          [](char p, std::uint8_t c) { return static_cast<std::uint8_t>(p) == c; });
    }
    bool starts_with_ignoring_case(std::string_view pattern) const {
        if (!has(pattern.size() - 1)) return false;
        // Only the input is lowered, so the pattern has to be lower-case already.
        return std::equal(pattern.begin(), pattern.end(), b_ + pos_,
                          [](char p, std::uint8_t c) { return p == lower(c); });
    }
    // Moves to the first byte at or after `from` for which `pred` holds;
    // false when there is none.
    template <class Pred>
    bool advance_to(std::size_t from, Pred pred) {
        for (std::size_t j = from; j < n_; ++j) {
            // The predicate gets the index, not the byte, so that it can also look at the bytes
            // before it.
            if (pred(j)) {
                pos_ = j;
                return true;
            }
        }
        return false;
    }
    const std::uint8_t* bytes() const { return b_; }

    // "Get an attribute".
    Got get_attribute(Attribute& a) {
        // 1. Skip white space and slashes.
        for (;; ++pos_) {
            if (!has()) return Got::OutOfBytes;
            if (!is_space(at()) && at() != '/') break;
        }
        // 2. No attribute before the tag's end.
        if (at() == '>') return Got::None;
        // 3.
        a = {};
        // 4-5. The name.
        bool to_value = false;
        for (;; ++pos_) {
            if (!has()) return Got::OutOfBytes;
            const std::uint8_t c = at();
            // An "=" that comes first is part of the name: "=a=b" gives the name "=a" and the
            // value "b".
            if (c == '=' && !a.name.empty()) {
                ++pos_;
                to_value = true;
                break;
            }
            if (is_space(c)) break;
            // The position stays on the "/" or ">": the next call skips the slash, or sees the ">"
            // and returns None.
            if (c == '/' || c == '>') return Got::Attribute;
            a.name.push_back(lower(c));
        }
        if (!to_value) {
            // 6-8. Spaces, then "=" or the end of a value-less attribute.
            for (;; ++pos_) {
                if (!has()) return Got::OutOfBytes;
                if (!is_space(at())) break;
            }
            // Another byte here already starts the next attribute and is left for the next call:
            // "a b=c" gives "a" without a value, then "b" with "c".
            if (at() != '=') return Got::Attribute;
            ++pos_;
        }
        // 9. Spaces before the value.
        for (;; ++pos_) {
            if (!has()) return Got::OutOfBytes;
            if (!is_space(at())) break;
        }
        // 10. A quoted value, nothing, or the value's first byte.
        const std::uint8_t first = at();
        if (first == '"' || first == '\'') {
            for (;;) {
                // Stepping first skips the opening quote on the first round. Inside quotes ">" and
                // white space are ordinary text.
                ++pos_;
                if (!has()) return Got::OutOfBytes;
                if (at() == first) {
                    ++pos_;
                    return Got::Attribute;
                }
                a.value.push_back(lower(at()));
            }
        }
        if (first == '>') return Got::Attribute;
        a.value.push_back(lower(first));
        ++pos_;
        // 11-12. The rest of an unquoted value.
        for (;; ++pos_) {
            if (!has()) return Got::OutOfBytes;
            // A slash does not end an unquoted value: charset=utf-8/> gives "utf-8/", which is no
            // known label.
            if (is_space(at()) || at() == '>') return Got::Attribute;
            a.value.push_back(lower(at()));
        }
    }

private:
    const std::uint8_t* b_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// A <meta>'s attributes read to its end. Nothing when the bytes ran out;
// otherwise the declared encoding, if the meta declares one usably.
struct MetaOutcome {
    // Kept apart from an empty encoding because scan gives up on the first but goes on to later
    // tags on the second.
    bool out_of_bytes = false;
    std::optional<Encoding> encoding;
};

MetaOutcome read_meta(Scanner& s) {
    // Names already seen in this tag; a repeated attribute is ignored, so the first one counts.
    std::vector<std::string> attribute_list;
    bool got_pragma = false;
    // Unset while nothing was declared, true when the encoding came from "content", false once a
    // "charset" attribute was seen.
    std::optional<bool> need_pragma;
    // Failure is not the same as Null: an unknown "charset" label also keeps a later "content"
    // from supplying an encoding.
    enum class Charset { Null, Failure, Value } charset = Charset::Null;
    Encoding charset_value = Encoding::UTF_8;
    for (;;) {
        Attribute a;
        const Got got = s.get_attribute(a);
        if (got == Got::OutOfBytes) return {true, std::nullopt};
        if (got == Got::None) break;
        if (std::find(attribute_list.begin(), attribute_list.end(), a.name) != attribute_list.end()) continue;
        attribute_list.push_back(a.name);
        if (a.name == "http-equiv") {
            if (a.value == "content-type") got_pragma = true;
        } else if (a.name == "content") {
            // "content" fills in only when nothing is set yet, while "charset" overwrites, so
            // "charset" wins in either order.
            if (auto e = encoding_from_meta_content(a.value); e && charset == Charset::Null) {
                charset = Charset::Value;
                charset_value = *e;
                need_pragma = true;
            }
        } else if (a.name == "charset") {
            if (auto e = encoding_for_label(a.value)) {
                charset = Charset::Value;
                charset_value = *e;
            } else {
                charset = Charset::Failure;
            }
            need_pragma = false;
        }
    }
    // Processing.
    if (!need_pragma) return {};
    // Decided after the loop because http-equiv may come after the "content" that depends on it.
    if (*need_pragma && !got_pragma) return {};
    if (charset != Charset::Value) return {};
    // The tag was just read as ASCII bytes, so the data cannot really be UTF-16.
    if (charset_value == Encoding::UTF_16BE || charset_value == Encoding::UTF_16LE) return {false, Encoding::UTF_8};
    if (charset_value == Encoding::x_user_defined) return {false, Encoding::windows_1252};
    return {false, charset_value};
}

// The prescan's loop; nothing when the bytes run out (its only way to end
// without an answer).
std::optional<Encoding> scan(std::string_view bytes) {
    Scanner s(bytes);
    // The explicit length 6 is needed because the pattern holds zero bytes, at which a plain
    // literal would be cut. It is "<?x" in UTF-16.
    if (s.starts_with(std::string_view("<\0?\0x\0", 6))) return Encoding::UTF_16LE;
    if (s.starts_with(std::string_view("\0<\0?\0x", 6))) return Encoding::UTF_16BE;
    const std::uint8_t* b = s.bytes();
    // A branch that stays in the loop leaves the position on the last byte it dealt with, usually
    // a ">", and the increment steps past it.
    for (;; ++s.pos()) {
        if (!s.has()) return std::nullopt;
        const std::size_t start = s.pos();
        // Must be tested before the "<!" branch, which would end a comment at its first ">".
        // Searching from start + 4 lets "<!-->" count as closed.
        if (s.starts_with("<!--")) {
            // To the ">" of the first "-->"; its dashes may be those of "<!--".
            if (!s.advance_to(start + 4, [&](std::size_t j) { return b[j] == '>' && b[j - 1] == '-' && b[j - 2] == '-'; }))
                return std::nullopt;
        } else if (s.starts_with_ignoring_case("<meta") && s.has(5) && (is_space(s.at(5)) || s.at(5) == '/')) {
            // Lands on the space or slash after the name, which get_attribute skips. That byte is
            // required so that a longer name such as "<metadata" is taken as an ordinary tag.
            s.pos() += 5;
            const MetaOutcome meta = read_meta(s);
            if (meta.out_of_bytes) return std::nullopt;
            if (meta.encoding) return meta.encoding;
        } else if (s.at() == '<' && s.has(1) &&
                   (is_letter(s.at(1)) || (s.at(1) == '/' && s.has(2) && is_letter(s.at(2))))) {
            if (!s.advance_to(start, [&](std::size_t j) { return is_space(b[j]) || b[j] == '>'; })) return std::nullopt;
            // The attributes are read only to find the tag's real end: a ">" or a "<meta" inside a
            // quoted value must not count.
            for (;;) {
                Attribute ignored;
                const Got got = s.get_attribute(ignored);
                if (got == Got::OutOfBytes) return std::nullopt;
                if (got == Got::None) break;
            }
        } else if (s.starts_with("<!") || s.starts_with("</") || s.starts_with("<?")) {
            if (!s.advance_to(start + 1, [&](std::size_t j) { return b[j] == '>'; })) return std::nullopt;
        }
    }
}

// "Get an XML encoding": the encoding an XML declaration at the very start
// names, UTF-16 taken as UTF-8.
std::optional<Encoding> xml_encoding(std::string_view bytes) {
    // Matched exactly, in lower case and with nothing before it.
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    const std::size_t end = bytes.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t word = bytes.substr(0, end).find("encoding");
    if (word == std::string_view::npos) return std::nullopt;
    std::size_t pos = word + 8;
    // The '>' at `end` stops both skips, so they stay inside the bytes.
    while (static_cast<std::uint8_t>(bytes[pos]) <= 0x20) ++pos;
    if (bytes[pos] != '=') return std::nullopt;
    ++pos;
    while (static_cast<std::uint8_t>(bytes[pos]) <= 0x20) ++pos;
    const char quote = bytes[pos];
    if (quote != '"' && quote != '\'') return std::nullopt;
    ++pos;
    const std::size_t close = bytes.find(quote, pos);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view potential = bytes.substr(pos, close - pos);
    // This has to be tested here because encoding_for_label trims white space and would accept "
    // utf-8".
    if (std::any_of(potential.begin(), potential.end(), [](char c) { return static_cast<std::uint8_t>(c) <= 0x20; }))
        return std::nullopt;
    auto e = encoding_for_label(potential);
    // An empty result equals neither value and is returned as it is.
    if (e == Encoding::UTF_16BE || e == Encoding::UTF_16LE) return Encoding::UTF_8;
    return e;
}

// Whether `s` holds a byte above 0x7F and is valid UTF-8 throughout, an
// incomplete sequence at its very end excepted.
bool non_ascii_utf8(std::string_view s) {
    // Pure ASCII ends as false, since it is no evidence for UTF-8 over the default.
    bool non_ascii = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        non_ascii = true;
        int needed = 0;
        // Bounds for the first continuation byte only. They refuse overlong forms (E0 80, F0 80),
        // surrogates (ED A0) and code points above U+10FFFF (F4 90).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            needed = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            needed = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            needed = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        for (int k = 1; k <= needed; ++k) {
            // The window may cut a character in two, so E2 82 at the end still counts as UTF-8;
            // the bytes present have been checked by then.
            if (i + k == s.size()) return true;  // cut off at the end
            const auto t = static_cast<std::uint8_t>(s[i + k]);
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return false;
        }
        i += static_cast<std::size_t>(needed) + 1;
    }
    return non_ascii;
}

}  // namespace

std::optional<Encoding> encoding_from_meta_content(std::string_view s) {
    auto space = [](char c) { return is_space(static_cast<std::uint8_t>(c)); };
    std::size_t pos = 0;
    for (;;) {
        // Loop: the next "charset", in any case.
        std::size_t found = std::string_view::npos;
        for (std::size_t j = pos; j + 7 <= s.size(); ++j) {
            bool match = true;
            for (std::size_t k = 0; k < 7 && match; ++k) match = lower(static_cast<std::uint8_t>(s[j + k])) == "charset"[k];
            if (match) {
                found = j;
                break;
            }
        }
        if (found == std::string_view::npos) return std::nullopt;
        // In "charset charset=utf-8" the first match is followed by "c" instead of "=", so the
        // search resumes there and finds the second.
        pos = found + 7;
        while (pos < s.size() && space(s[pos])) ++pos;
        if (pos >= s.size() || s[pos] != '=') continue;  // look again from just before that character
        ++pos;
        while (pos < s.size() && space(s[pos])) ++pos;
        if (pos >= s.size()) return std::nullopt;
        const char c = s[pos];
        if (c == '"' || c == '\'') {
            const std::size_t close = s.find(c, pos + 1);
            // An unclosed quote ends the search with nothing, even if another "charset" follows.
            if (close == std::string_view::npos) return std::nullopt;
            return encoding_for_label(s.substr(pos + 1, close - pos - 1));
        }
        // Unquoted, the label runs to white space, ";" or the end: "charset=utf-8;x" gives
        // "utf-8".
        std::size_t end = pos;
        while (end < s.size() && !space(s[end]) && s[end] != ';') ++end;
        return encoding_for_label(s.substr(pos, end - pos));
    }
}

std::optional<Encoding> prescan(std::string_view bytes) {
    // A usable meta therefore wins over an XML declaration in the same bytes.
    if (auto found = scan(bytes)) return found;
    return xml_encoding(bytes);
}

Sniffed sniff_html_encoding(std::string_view bytes, std::string_view transport_charset) {
    if (auto bom = bom_sniff(bytes)) return {*bom, SniffSource::ByteOrderMark};
    // An empty or unknown label gives nothing, and the content is examined as if no label had been
    // sent.
    if (auto transport = encoding_for_label(transport_charset)) return {*transport, SniffSource::Transport};
    const std::string_view window = bytes.substr(0, kSniffLength);
    if (auto declared = prescan(window)) return {*declared, SniffSource::Prescan};
    if (non_ascii_utf8(window)) return {Encoding::UTF_8, SniffSource::Utf8Content};
    return {Encoding::windows_1252, SniffSource::Default};
}

}  // namespace tv::text
