#pragma once
// The agent's reading of a request: the members of the command object
// (checked and kept as raw text by the strict reader) decoded into the
// operation's request record through its field table.
//
// Two passes, as the protocol orders its errors. First the parse: every key
// must be one the operation takes, every value of its type and width, every
// required key present ("parse command: ..." errors); plain values are
// stored on the way. Then the base64 values, in the table's order, straight
// from the command's text into their final buffers; the first bad one names
// the error ("field <name>: invalid base64: ..."). A missing, null or empty
// optional byte field is absent.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/wire/field.hpp"
#include "agent/wire/wipe.hpp"
#include "common/error.hpp"
#include "common/strict_json.hpp"

namespace tv::agent::wire {

// A name taken from the input, in backticks, cut to a short prefix when
// long: an error must not echo a hostile megabyte back.
std::string quoted_name(std::string_view name);

namespace detail {

const json::RawMember* find_member(std::span<const json::RawMember> members, std::string_view key);
Error unknown_field(std::string_view key, std::string_view op, const std::vector<std::string_view>& keys);

Result<std::string> parse_text(std::string_view key, std::string_view raw);
Result<std::int64_t> parse_unsigned(std::string_view key, std::string_view raw, unsigned bits, std::uint64_t max);
Result<bool> parse_flag(std::string_view key, std::string_view raw);
Result<std::vector<std::string>> parse_text_list(std::string_view key, std::string_view raw);
// Byte fields are only checked in the parse: a string (or null where absent
// is allowed), or an array of strings.
Status check_string(std::string_view key, std::string_view raw, bool null_allowed);
Status check_string_list(std::string_view key, std::string_view raw);

Result<Bytes> decode_base64(std::string_view name, std::string_view raw);
Result<std::optional<Bytes>> decode_optional_base64(std::string_view name, const json::RawMember* member);
Result<std::vector<Bytes>> decode_base64_list(std::string_view key, std::string_view raw);

template <class R>
std::vector<std::string_view> keys_of() {
    std::vector<std::string_view> keys;
    for_each_field<R>([&](const auto& f) { keys.push_back(f.key); });
    return keys;
}

template <class F, class R>
Status parse_member(const F& f, std::string_view raw, R& out) {
    using M = typename F::member_type;
    auto& member = out.*(f.member);
    if constexpr (std::is_same_v<M, std::string>) {
        TV_TRY(text, parse_text(f.key, raw));
        member = std::move(*text);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        TV_TRY(n, parse_unsigned(f.key, raw, f.bits, f.max));
        member = *n;
    } else if constexpr (std::is_same_v<M, bool>) {
        TV_TRY(b, parse_flag(f.key, raw));
        member = *b;
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        TV_TRY(list, parse_text_list(f.key, raw));
        member = std::move(*list);
    } else if constexpr (std::is_same_v<M, Bytes> || std::is_same_v<M, std::optional<Bytes>>) {
        TV_TRY_STATUS(check_string(f.key, raw, std::is_same_v<M, std::optional<Bytes>>));
    } else {
        static_assert(std::is_same_v<M, std::vector<Bytes>>, "a member kind the request reader does not know");
        TV_TRY_STATUS(check_string_list(f.key, raw));
    }
    return {};
}

template <class F, class R>
Status decode_member(const F& f, std::span<const json::RawMember> members, R& out) {
    using M = typename F::member_type;
    const json::RawMember* m = find_member(members, f.key);
    if constexpr (std::is_same_v<M, Bytes>) {
        TV_TRY(bytes, decode_base64(f.key, m->value));
        out.*(f.member) = std::move(*bytes);
    } else if constexpr (std::is_same_v<M, std::optional<Bytes>>) {
        TV_TRY(bytes, decode_optional_base64(f.key, m));
        out.*(f.member) = std::move(*bytes);
    } else if constexpr (std::is_same_v<M, std::vector<Bytes>>) {
        TV_TRY(list, decode_base64_list(f.key, m->value));
        out.*(f.member) = std::move(*list);
    }
    return {};
}

}  // namespace detail

template <class R>
Result<R> read_request(std::span<const json::RawMember> members) {
    R out{};
    for (const auto& m : members) {
        if (m.key == "op") continue;
        bool known = false;
        Status parsed;
        for_each_field<R>([&](const auto& f) {
            if (known || f.key != m.key) return;
            known = true;
            parsed = detail::parse_member(f, m.value, out);
        });
        if (!known) {
            return fail(Error::prefixed("parse command: ", detail::unknown_field(m.key, R::op, detail::keys_of<R>())));
        }
        if (!parsed) return fail(Error::prefixed("parse command: ", std::move(parsed.error())));
    }
    Status present;
    for_each_field<R>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (present && !is_optional_bytes<M> && detail::find_member(members, f.key) == nullptr)
            present = fail("parse command: missing field " + quoted_name(f.key));
    });
    TV_TRY_STATUS(present);
    Status decoded;
    for_each_field<R>([&](const auto& f) {
        if (decoded) decoded = detail::decode_member(f, members, out);
    });
    if (!decoded) {
        wipe(out);
        return fail(std::move(decoded.error()));
    }
    return out;
}

}  // namespace tv::agent::wire
