/*
 * Parses JSON by recursive descent over a string view, with one cursor, pos_, that moves forward
 * only. Each public reader makes a Reader for a single call and turns exceptions into error
 * results. The value readers are templates on Build: true makes a document, false checks the same
 * grammar and keeps nothing, which is how read_strict_members finds where each member's value
 * ends. Blanks are skipped between tokens by the caller of a value reader, so a value reader
 * starts on the value's first byte and stops just past its last.
 */
#include "common/strict_json.hpp"

#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::json {
namespace {

using nlohmann::json;

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and every non-ASCII byte (checked as UTF-8).
constexpr std::array<bool, 256> make_special() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}
// Indexed by the byte as unsigned char; a plain char could give a negative index. 0x7F stays
// plain, since JSON allows it unescaped.
constexpr auto kSpecial = make_special();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A null `out` means checking only, so decoding and checking share one path.
void put(std::string* out, char c) {
    if (out != nullptr) out->push_back(c);
}

// What checking a value without building it gives.
struct Skipped {};
// The value type a reader returns: a json document, or an empty struct when only checking.
template <bool Build>
using ValueOf = std::conditional_t<Build, json, Skipped>;

// Keeps error texts printable: 'x' is shown in quotes, a newline as "byte 0x0a".
std::string describe_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

// Writes a code point in its shortest UTF-8 form. U+20AC takes the three-byte branch: 0x20AC >> 12
// is 2, giving E2, then 82 and AC from the two lower groups of six bits. The caller must not pass
// a surrogate; read_escape has already joined or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Good for one document, as the cursor is never reset. It holds only a view, so the text must
// outlive it.
class Reader {
public:
    Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    Result<json> read_document() {
        skip_ws();
        // Depth counts the open containers around a value, none here. With a limit of 1, "[]"
        // passes and "[[]]" fails.
        auto value = read_value<true>(0);
        if (!value) return value;
        if (auto st = read_end(); !st) return std::unexpected(std::move(st.error()));
        return value;
    }

    // One object, its members' values checked and kept as text.
    Result<std::vector<RawMember>> read_members(std::string_view what) {
        skip_ws();
        if (!at('{')) {
            // The whole text is still read first, so a syntax error is reported ahead of the wrong
            // type: "[1," gives the syntax error, "[1]" gives "invalid type: array".
            auto other = read_document();
            if (!other) return std::unexpected(std::move(other.error()));
            return fail("invalid type: " + std::string(kind_name(*other)) + ", expected " + std::string(what));
        }
        ++pos_;
        std::vector<RawMember> members;
        std::set<std::string, std::less<>> seen;
        skip_ws();
        // Only an empty object may close here. After a comma the loop goes straight to read_key,
        // so "{"a":1,}" is refused.
        bool more = !at('}');
        if (!more) ++pos_;
        while (more) {
            const std::size_t key_pos = pos_;
            auto key = read_key();
            if (!key) return std::unexpected(std::move(key.error()));
            // read_key has skipped the blanks after the colon, so this is the value's first byte.
            const std::size_t start = pos_;
            // The outer object is read here and not by read_object, so it is counted by hand as
            // level 1.
            if (auto v = read_value<false>(1); !v) return std::unexpected(std::move(v.error()));
            // insert copies the key, which leaves it whole for the message here and for the move
            // below.
            if (!seen.insert(*key).second) return duplicate_key(key_pos, *key);
            // The slice carries no blanks around it: in {"a" : [1, 2] } the value kept is "[1,
            // 2]". It is a view into the caller's text, which must outlive the returned members.
            members.push_back({std::move(*key), text_.substr(start, pos_ - start)});
            auto next = next_or_close('}', "',' or '}' after an object member");
            if (!next) return std::unexpected(std::move(next.error()));
            more = *next;
        }
        if (auto st = read_end(); !st) return std::unexpected(std::move(st.error()));
        return members;
    }

private:
    // Line and column are counted from the start of the text here, so only a failing read pays for
    // that scan.
    std::unexpected<Error> error_at(std::size_t pos, std::string_view what) const {
        return fail(std::string(what) + " at " + describe_position(text_, pos));
    }
    std::unexpected<Error> unexpected_here(std::string_view expected) const {
        // The end of input has no byte to show, and text_[pos_] must not be read there.
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input, expected " + std::string(expected));
        return error_at(pos_, "unexpected " + describe_byte(text_[pos_]) + ", expected " + std::string(expected));
    }

    Status read_end() {
        skip_ws();
        if (pos_ != text_.size()) return error_at(pos_, "trailing characters after the value: " + describe_byte(text_[pos_]));
        return {};
    }

    void skip_ws() {
        while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Build: the value as a document. Otherwise the value is only checked
    // (same rules, same errors) and nothing is copied.
    template <bool Build>
    Result<ValueOf<Build>> read_value(std::size_t depth) {
        // Expects blanks already skipped. The first byte alone decides the kind of value.
        if (pos_ >= text_.size()) return unexpected_here("a value");
        switch (text_[pos_]) {
            // Only containers add a level, and they check it against the limit themselves.
            case '{': return read_object<Build>(depth + 1);
            case '[': return read_array<Build>(depth + 1);
            case '"': {
                if constexpr (Build) {
                    std::string s;
                    if (auto st = read_string(&s); !st) return std::unexpected(std::move(st.error()));
                    return json(std::move(s));
                } else {
                    if (auto st = read_string(nullptr); !st) return std::unexpected(std::move(st.error()));
                    return Skipped{};
                }
            }
            case 't': return read_literal<Build>("true", true);
            case 'f': return read_literal<Build>("false", false);
            case 'n': return read_literal<Build>("null", nullptr);
            default:
                if (text_[pos_] == '-' || is_digit(text_[pos_])) {
                    // Numbers are converted even when only checking, so that one out of range,
                    // such as 1e999, is refused in both modes.
                    auto n = read_number();
                    if (!n) return std::unexpected(std::move(n.error()));
                    if constexpr (Build) {
                        return std::move(*n);
                    } else {
                        return Skipped{};
                    }
                }
                return unexpected_here("a value");
        }
    }

    template <bool Build, class V>
    Result<ValueOf<Build>> read_literal(std::string_view word, V value) {
        // Only the word itself is compared. In "truex" the literal is accepted and the "x" is
        // refused by whatever reads next, read_end or next_or_close.
        if (text_.substr(pos_, word.size()) != word) return error_at(pos_, "invalid literal, expected a value");
        pos_ += word.size();
        if constexpr (Build) {
            return json(value);
        } else {
            return Skipped{};
        }
    }

    // The key of an object member at pos_ and the ':' after it.
    Result<std::string> read_key() {
        // On success the cursor is past the colon and its blanks, at the first byte of the value;
        // both object readers rely on this.
        if (!at('"')) return unexpected_here("a string key");
        std::string key;
        if (auto st = read_string(&key); !st) return std::unexpected(std::move(st.error()));
        skip_ws();
        if (!at(':')) return unexpected_here("':' after an object key");
        ++pos_;
        skip_ws();
        return key;
    }

    // A repeated key would silently shadow the first; refuse it so the
    // reader and the writer of a document cannot disagree.
    std::unexpected<Error> duplicate_key(std::size_t key_pos, const std::string& key) const {
        // Dumping the key as JSON escapes quotes and control characters in it, so the message
        // stays on one line.
        const json quoted(key);
        return error_at(key_pos, "duplicate key " + quoted.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // After a member or an element: true when another follows, false at the
    // closing bracket; an error for anything else.
    Result<bool> next_or_close(char close, std::string_view expected) {
        skip_ws();
        // A closing bracket is not looked for after the comma, so "[1,]" fails in read_value with
        // "unexpected ']', expected a value".
        if (at(',')) {
            ++pos_;
            skip_ws();
            return true;
        }
        if (at(close)) {
            ++pos_;
            return false;
        }
        return unexpected_here(expected);
    }

    // `depth` is the level of this object itself, counted from 1 for the outermost.
    template <bool Build>
    Result<ValueOf<Build>> read_object(std::size_t depth) {
        // Checked before anything is consumed or any member read, which is what bounds the
        // recursion of read_value and the container readers.
        if (depth > max_depth_) return error_at(pos_, "nesting deeper than " + std::to_string(max_depth_) + " levels");
        ++pos_;  // '{'
        ValueOf<Build> obj{};
        // A default json is null. Without this "{}" would come out as null, and get_ref below
        // would throw for the wrong type.
        if constexpr (Build) obj = json::object();
        std::set<std::string, std::less<>> seen;  // only when not building
        skip_ws();
        if (at('}')) {
            ++pos_;
            return obj;
        }
        for (;;) {
            // Kept because the cursor will be past the value by the time a duplicate is found.
            const std::size_t key_pos = pos_;
            auto key = read_key();
            if (!key) return std::unexpected(std::move(key.error()));
            auto value = read_value<Build>(depth);
            if (!value) return value;
            if constexpr (Build) {
                // try_emplace leaves an existing entry alone and returns it, so the key for the
                // message comes from the map and not from the moved string.
                auto [it, inserted] = obj.template get_ref<json::object_t&>().try_emplace(std::move(*key), std::move(*value));
                if (!inserted) return duplicate_key(key_pos, it->first);
            } else {
                // With no object being built there is no map to look in, so the keys are
                // remembered in a set.
                if (!seen.insert(*key).second) return duplicate_key(key_pos, *key);
            }
            auto more = next_or_close('}', "',' or '}' after an object member");
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return obj;
        }
    }

    template <bool Build>
    Result<ValueOf<Build>> read_array(std::size_t depth) {
        // The same limit as for objects; both kinds of container count towards one depth.
        if (depth > max_depth_) return error_at(pos_, "nesting deeper than " + std::to_string(max_depth_) + " levels");
        ++pos_;  // '['
        ValueOf<Build> arr{};
        // As for objects: "[]" must give an empty array, not null.
        if constexpr (Build) arr = json::array();
        skip_ws();
        if (at(']')) {
            ++pos_;
            return arr;
        }
        for (;;) {
            // Passed on as it is: read_value adds the level if the element is itself a container.
            auto value = read_value<Build>(depth);
            if (!value) return value;
            if constexpr (Build) arr.template get_ref<json::array_t&>().push_back(std::move(*value));
            auto more = next_or_close(']', "',' or ']' after an array element");
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return arr;
        }
    }

    // Reads exactly four hex digits in either case, each shifting the earlier ones up by four
    // bits: "20AC" gives 0x20AC. The cursor ends after the last digit.
    Result<std::uint32_t> read_hex4() {
        if (text_.size() - pos_ < 4) return error_at(pos_, "unexpected end of input in a \\u escape");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_];
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return error_at(pos_, "invalid hex digit " + describe_byte(c) + " in a \\u escape");
            v = (v << 4) | d;
            ++pos_;
        }
        return v;
    }

    // Appends to `out` unless it is null (checking only).
    Status read_escape(std::string* out) {
        // Errors about the escape as a whole point at its backslash, though the cursor has moved
        // on.
        const std::size_t start = pos_;
        ++pos_;  // '\\'
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input in an escape");
        const char c = text_[pos_++];
        switch (c) {
            case '"': put(out, '"'); return {};
            case '\\': put(out, '\\'); return {};
            case '/': put(out, '/'); return {};
            case 'b': put(out, '\b'); return {};
            case 'f': put(out, '\f'); return {};
            case 'n': put(out, '\n'); return {};
            case 'r': put(out, '\r'); return {};
            case 't': put(out, '\t'); return {};
            case 'u': break;
            default: return error_at(start, "invalid escape \\" + std::string(1, c));
        }
        auto hi = read_hex4();
        if (!hi) return std::unexpected(std::move(hi.error()));
        std::uint32_t cp = *hi;
        // A low surrogate is valid only as the second half of a pair, which is consumed together
        // with its first half below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at(start, "lone low surrogate in a \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // substr cuts at the end of the text, so this also covers input that stops after the
            // first half.
            if (text_.substr(pos_, 2) != "\\u") return error_at(start, "high surrogate not followed by a low surrogate");
            pos_ += 2;
            auto lo = read_hex4();
            if (!lo) return std::unexpected(std::move(lo.error()));
            if (*lo < 0xDC00 || *lo > 0xDFFF) return error_at(start, "high surrogate not followed by a low surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        if (out != nullptr) append_utf8(*out, cp);
        return {};
    }

    // One UTF-8 sequence starting at pos_ (a non-ASCII lead byte): refuses
    // overlong forms, surrogates and code points above U+10FFFF.
    Status copy_utf8(std::string* out) {
        const std::size_t start = pos_;
        // Checks the lead byte, the room left and every following byte; the sequence can then be
        // copied unchanged.
        const std::size_t len = utf8_sequence_length(text_, pos_);
        if (len == 0) return error_at(start, "invalid UTF-8 in a string");
        if (out != nullptr) out->append(text_.substr(pos_, len));
        pos_ += len;
        return {};
    }

    // The string at pos_, decoded into `out` unless it is null (checking only).
    // Moves past whole blocks of plain string characters (the long base64
    // strings of a command are nothing else), stopping at the first block
    // that holds a quote, a backslash, a control character or a non-ASCII
    // byte; the byte loop takes it from there. A block may be stopped at
    // for a plain byte after a special one, never passed with a special one.
    void skip_plain_blocks() {
#if defined(__SSE2__)
        // A full 16 bytes must remain, or the load would read past the end of the text. A shorter
        // tail is left to the byte loop. The load itself needs no alignment.
        while (text_.size() - pos_ >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos_));
            // Signed bytes: below 0x20 are the control characters and every non-ASCII byte.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
            // One mask bit per byte. The cursor stays at the start of the block, and the byte loop
            // finds the exact place.
            if (_mm_movemask_epi8(special) != 0) return;
            pos_ += 16;
        }
#else
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        // Sets the top bit of each byte of v that is zero: 0x00 - 1 borrows and gives 0xFF, while
        // 0x41 - 1 = 0x40 leaves it clear. A borrow can also mark the next higher byte, but it
        // starts only at a zero byte, so a word without one is never marked.
        const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        while (text_.size() - pos_ >= 8) {
            std::uint64_t w;
            // memcpy reads the word at any alignment.
            std::memcpy(&w, text_.data() + pos_, 8);
            // Four tests share the top bits. The subtraction marks bytes below 0x20 (0x1F - 0x20
            // borrows), w itself marks non-ASCII bytes, and each XOR turns the wanted character
            // into zero for zero_byte: 0x22 ^ 0x22 is 0.
            const std::uint64_t special = ((w - 0x20 * kOnes) & ~w) | w | zero_byte(w ^ ('"' * kOnes)) |
                                          zero_byte(w ^ ('\\' * kOnes));
            if ((special & kHigh) != 0) return;
            pos_ += 8;
        }
#endif
    }

    // Starts on the opening quote and ends just past the closing one. On an error `out` may
    // already hold the part decoded so far.
    Status read_string(std::string* out) {
        const std::size_t open = pos_;
        ++pos_;  // '"'
        for (;;) {
            // Plain characters are not appended one by one: the run from here to the next special
            // byte goes out in a single append, and may be empty.
            const std::size_t run = pos_;
            skip_plain_blocks();
            while (pos_ < text_.size() && !kSpecial[static_cast<unsigned char>(text_[pos_])]) ++pos_;
            if (out != nullptr) out->append(text_.substr(run, pos_ - run));
            // Reported at the opening quote, since the cursor is at the end of the text by now.
            if (pos_ >= text_.size()) return error_at(open, "unterminated string");
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return {};
            }
            if (c == '\\') {
                if (auto s = read_escape(out); !s) return std::unexpected(std::move(s.error()));
            } else if (c < 0x20) {
                return error_at(pos_, "control character " + describe_byte(text_[pos_]) + " in a string");
            } else {
                // The byte is 0x80 or above here: kSpecial stops the run only for that, a quote, a
                // backslash or a control character.
                if (auto s = copy_utf8(out); !s) return std::unexpected(std::move(s.error()));
            }
        }
    }

    // Walks the literal by the JSON grammar first and converts it afterwards, because
    // std::from_chars is looser and would take "012".
    Result<json> read_number() {
        const std::size_t start = pos_;
        const bool negative = at('-');
        if (negative) ++pos_;
        if (!(pos_ < text_.size() && is_digit(text_[pos_]))) return unexpected_here("a digit");
        // A zero must stand alone before any fraction or exponent: "0" and "0.5" pass, "012" does
        // not.
        if (text_[pos_] == '0') {
            ++pos_;
            if (pos_ < text_.size() && is_digit(text_[pos_])) return error_at(start, "number with a leading zero");
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        // Decided by how the number is written, not by its value: "1.0" and "1e3" become doubles.
        bool integral = true;
        if (at('.')) {
            integral = false;
            ++pos_;
            if (!(pos_ < text_.size() && is_digit(text_[pos_]))) return unexpected_here("a digit after '.'");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (at('e') || at('E')) {
            integral = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (!(pos_ < text_.size() && is_digit(text_[pos_]))) return unexpected_here("a digit in the exponent");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        // from_chars works on this range alone, so the text needs no terminating zero.
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(first, last, v);
                // "-0" is a negative zero, which no integer kind can hold.
                if (r.ec == std::errc() && r.ptr == last && v != 0) return json(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(first, last, v);
                // 18446744073709551615 is the largest value kept as an integer; one more becomes a
                // double.
                if (r.ec == std::errc() && r.ptr == last) return json(v);
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        // The pointer test makes sure the whole scanned literal was used. A value too large for a
        // double, such as 1e999, is refused and not turned into infinity.
        if (r.ec != std::errc() || r.ptr != last) return error_at(start, "number out of range");
        return json(d);
    }

    std::string_view text_;
    std::size_t max_depth_;
    // Never greater than text_.size(). The subtractions text_.size() - pos_ would wrap round if it
    // were, and substr would throw.
    std::size_t pos_ = 0;
};

}  // namespace

// The document owns its strings, so the text may go away once this returns.
Result<nlohmann::json> read_strict(std::string_view text, std::size_t max_depth) {
    try {
        return Reader(text, max_depth).read_document();
    } catch (const std::exception& e) {  // allocation failure inside the DOM
        return fail(std::string("cannot build the document: ") + e.what());
    }
}

// Unlike read_strict's document, the members' values still point into `text`.
Result<std::vector<RawMember>> read_strict_members(std::string_view text, std::string_view what,
                                                   std::size_t max_depth) {
    try {
        return Reader(text, max_depth).read_members(what);
    } catch (const std::exception& e) {  // allocation failure
        return fail(std::string("cannot read the document: ") + e.what());
    }
}

std::optional<std::string_view> unescaped_string(std::string_view raw) {
    // The size test keeps a lone quote from counting as both the opening and the closing one. An
    // empty string, "", passes and gives an empty view, which differs from nullopt.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    // Without a backslash the raw characters are already the decoded ones. Nothing else is checked
    // here, so `raw` must have been through the strict reader.
    if (inner.find('\\') != std::string_view::npos) return std::nullopt;
    return inner;
}

std::string describe_position(std::string_view text, std::size_t pos) {
    // An offset past the end is reported as the end, which also keeps the loop within the text.
    if (pos > text.size()) pos = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(pos - line_start + 1);
}

std::string_view kind_name(const nlohmann::json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::number_integer:
        // Both integer kinds share a name, while 1.0 is a "number" because read_number stores it
        // as a double.
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "number";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        default: return "value";
    }
}

}  // namespace tv::json
