/*
 * Turns the raw JSON text of single request fields into typed values, with errors that name the
 * field. Scalars and text lists are checked and converted in one call, while base64 fields are
 * split: check_string or check_string_list settles the type first, and the decode functions then
 * rely on it. The functions expect a raw value that is not empty and has no white space around it,
 * since they look at its first character or compare it whole.
 */
#include "agent/wire/request_reader.hpp"

#include <limits>

#include "common/base64.hpp"

namespace tv::agent::wire {
namespace {

// Counted in bytes, and the longest name that quoted_name shows in full.
constexpr std::size_t kMaxQuoted = 40;

// The kind of a raw value as the strict reader names kinds.
std::string kind_of(std::string_view raw) {
    // The first character settles most kinds. Numbers need a real parse to be named, and text that
    // cannot be parsed, empty text included, is called just "value".
    switch (raw.empty() ? '\0' : raw.front()) {
        case '"': return "string";
        case '[': return "array";
        case '{': return "object";
        case 't':
        case 'f': return "boolean";
        case 'n': return "null";
        default: {
            auto v = json::read_strict(raw);
            return v ? std::string(json::kind_name(*v)) : "value";
        }
    }
}

Error wrong_type(std::string_view key, std::string_view raw, std::string_view expected) {
    return Error("invalid type for " + quoted_name(key) + ": " + kind_of(raw) + ", expected " + std::string(expected));
}

// The characters of a string value, escapes decoded.
Result<std::string> string_value(std::string_view raw) {
    // A literal without escapes is copied straight from the raw text; otherwise the JSON reader
    // decodes it. The second path takes the result as a string without a test, so callers must
    // have made sure of the opening quote.
    if (auto plain = json::unescaped_string(raw)) return std::string(*plain);
    TV_TRY(doc, json::read_strict(raw));
    return std::move(doc->get_ref<std::string&>());
}

std::string item_name(std::string_view key, std::size_t i) {
    return std::string(key) + "[" + std::to_string(i) + "]";
}

}  // namespace

std::string quoted_name(std::string_view name) {
    if (name.size() <= kMaxQuoted) return "`" + std::string(name) + "`";
    // If byte 40 is the second byte of a two-byte character, the cut moves back to 39 and the
    // whole character is dropped. Reading name[cut] is in range because the name is longer than 40
    // bytes here.
    std::size_t cut = kMaxQuoted;
    // Back up to a UTF-8 lead byte so the quote stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return "`" + std::string(name.substr(0, cut)) + "...` (" + std::to_string(name.size()) + " bytes)";
}

namespace detail {

// Returns the first match, or null when the key is missing. The pointer leads into the caller's
// members and lasts only as long as they do.
const json::RawMember* find_member(std::span<const json::RawMember> members, std::string_view key) {
    for (const auto& m : members) {
        if (m.key == key) return &m;
    }
    return nullptr;
}

// For a delete_group request with a stray field x the text reads: unknown field `x`, expected one
// of `group_id`, `prev_state`.
Error unknown_field(std::string_view key, std::string_view op, const std::vector<std::string_view>& keys) {
    std::string expected;
    if (keys.empty()) {
        expected = "op " + quoted_name(op) + " takes no other fields";
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) expected += ", ";
            expected += quoted_name(keys[i]);
        }
    }
    return Error("unknown field " + quoted_name(key) + ", " + expected);
}

Result<std::string> parse_text(std::string_view key, std::string_view raw) {
    if (raw.front() != '"') return fail(wrong_type(key, raw, "a string"));
    return string_value(raw);
}

Result<std::int64_t> parse_unsigned(std::string_view key, std::string_view raw, unsigned bits, std::uint64_t max) {
    // 16 bits give 65535. The 64-bit case is separate because shifting a 64-bit value by 64 is
    // undefined.
    const std::uint64_t width_max =
        bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    const std::string expected = "an unsigned " + std::to_string(bits) + "-bit integer";
    const char first = raw.front();
    if (first != '-' && (first < '0' || first > '9')) return fail(wrong_type(key, raw, expected));
    TV_TRY(v, json::read_strict(raw));
    // Must come before the sign test: a float is not stored as unsigned either, and would be
    // reported as a negative integer.
    if (v->is_number_float()) {
        return fail("invalid type for " + quoted_name(key) + ": fractional or too large number, expected " + expected);
    }
    if (!v->is_number_unsigned()) {  // stored signed: the literal was negative
        return fail("invalid value for " + quoted_name(key) + ": " + std::to_string(v->get<std::int64_t>()) +
                    " is out of range for " + expected);
    }
    const auto n = v->get<std::uint64_t>();
    if (n > width_max) {
        return fail("invalid value for " + quoted_name(key) + ": " + std::to_string(n) + " is out of range for " +
                    expected);
    }
    // Tested after the width, so a number too big for both limits is reported against the width. A
    // max of 0 means no further limit.
    if (max != 0 && n > max) {
        return fail("invalid value for " + quoted_name(key) + ": " + std::to_string(n) + " is above the maximum of " +
                    std::to_string(max));
    }
    return static_cast<std::int64_t>(n);
}

Result<bool> parse_flag(std::string_view key, std::string_view raw) {
    if (raw == "true") return true;
    if (raw == "false") return false;
    return fail(wrong_type(key, raw, "a boolean"));
}

// Looks only at the type, so a string with bad base64 passes here and fails later in
// decode_base64.
Status check_string(std::string_view key, std::string_view raw, bool null_allowed) {
    if (raw.front() == '"' || (null_allowed && raw == "null")) return {};
    return fail(wrong_type(key, raw, "a string"));
}

Status check_string_list(std::string_view key, std::string_view raw) {
    if (raw.front() != '[') return fail(wrong_type(key, raw, "an array of strings"));
    TV_TRY(doc, json::read_strict(raw));
    for (std::size_t i = 0; i < doc->size(); ++i) {
        const auto& item = (*doc)[i];
        // A number in second place of key_packages is reported as `key_packages[1]`.
        if (!item.is_string()) {
            return fail("invalid type for " + quoted_name(item_name(key, i)) + ": " +
                        std::string(json::kind_name(item)) + ", expected a string");
        }
    }
    return {};
}

Result<std::vector<std::string>> parse_text_list(std::string_view key, std::string_view raw) {
    // The check comes first because the loop below takes each item as a string without testing it.
    // The strings are then moved out of the parsed document, not copied.
    TV_TRY_STATUS(check_string_list(key, raw));
    TV_TRY(doc, json::read_strict(raw));
    std::vector<std::string> items;
    items.reserve(doc->size());
    for (auto& item : *doc) items.push_back(std::move(item.get_ref<std::string&>()));
    return items;
}

Result<Bytes> decode_base64(std::string_view name, std::string_view raw) {
    // A placeholder error that is replaced on both paths below before it is read.
    Result<Bytes> bytes = fail("");
    if (auto plain = json::unescaped_string(raw)) {
        // The usual case: decoded straight from the command's text.
        bytes = base64::decode(*plain);
    } else {
        TV_TRY(text, string_value(raw));
        bytes = base64::decode(*text);
        // This path made its own unescaped copy of the field's text, which is wiped before the
        // result is tested, so a failed decode wipes it too.
        secure_wipe(text->data(), text->size());
    }
    if (!bytes) return fail(Error::prefixed("field " + std::string(name) + ": invalid base64: ", bytes.error()));
    return bytes;
}

// Accepts the null that find_member returns for a missing key, so the lookup can be passed in
// directly. A value that is present but malformed is still an error, not an absence.
Result<std::optional<Bytes>> decode_optional_base64(std::string_view name, const json::RawMember* member) {
    // Missing, null and "" all mean absent; nothing is decoded for them.
    if (member == nullptr || member->value == "null" || member->value == "\"\"") return std::optional<Bytes>{};
    TV_TRY(bytes, decode_base64(name, member->value));
    return std::optional<Bytes>(std::move(*bytes));
}

// Requires that check_string_list has accepted raw, since each item is read as a string without a
// test.
Result<std::vector<Bytes>> decode_base64_list(std::string_view key, std::string_view raw) {
    TV_TRY(doc, json::read_strict(raw));
    std::vector<Bytes> items;
    items.reserve(doc->size());
    for (std::size_t i = 0; i < doc->size(); ++i) {
        auto bytes = base64::decode((*doc)[i].get_ref<const std::string&>());
        if (!bytes) {
            // One bad item fails the whole list, so the items already decoded are wiped before
            // they are released.
            for (auto& b : items) secure_wipe(b);
            return fail(Error::prefixed("field " + item_name(key, i) + ": invalid base64: ", bytes.error()));
        }
        items.push_back(std::move(*bytes));
    }
    return items;
}

}  // namespace detail
}  // namespace tv::agent::wire
