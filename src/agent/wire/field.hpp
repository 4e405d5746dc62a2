#pragma once
// One field of a record that crosses the agent boundary: its wire key and
// the member that holds it. Each record lists its fields once, in a static
// fields() tuple, and the readers and writers of both sides (the agent's
// request reader and result writer, the host's request writer and result
// reader) walk that list: no key is spelled twice.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/bytes.hpp"

namespace tv::agent::wire {

// How a request holds its variable-size values: owned where it is decoded
// (the agent), views where it is encoded from a caller's arguments (the
// host), so a large state is not copied on its way out.
struct Owned {
    using Text = std::string;
    using Bytes = tv::Bytes;
    using TextList = std::vector<std::string>;
    using BytesList = std::vector<tv::Bytes>;
};
struct Viewed {
    using Text = std::string_view;
    using Bytes = ByteView;
    using TextList = std::span<const std::string>;
    using BytesList = std::span<const tv::Bytes>;
};

template <class Record, class Member>
struct Field {
    using member_type = Member;
    std::string_view key;
    Member Record::*member;
    // Integers: the width the agent reads them into and the largest value it
    // accepts (0: the width's own maximum).
    unsigned bits = 64;
    std::uint64_t max = 0;
    // Optional bytes: an absent value is left out of the object instead of
    // being written as null.
    bool omit_when_absent = false;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member};
}
// An unsigned integer that the agent reads into `bits` bits, at most `max`.
template <class R>
constexpr Field<R, std::int64_t> unsigned_field(std::string_view key, std::int64_t R::*member, unsigned bits,
                                                std::uint64_t max = 0) {
    return {key, member, bits, max};
}
template <class R, class M>
constexpr Field<R, M> omitted_when_absent(std::string_view key, M R::*member) {
    return {key, member, 64, 0, true};
}

// Calls visit(field) for every field of record type R, in table order.
template <class R, class Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply([&](const auto&... f) { (visit(f), ...); }, R::fields());
}

// What a member's type makes of its value on the wire.
template <class M>
inline constexpr bool is_text = std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>;
template <class M>
inline constexpr bool is_bytes = std::is_same_v<M, Bytes> || std::is_same_v<M, ByteView>;
template <class M>
inline constexpr bool is_optional_bytes =
    std::is_same_v<M, std::optional<Bytes>> || std::is_same_v<M, std::optional<ByteView>>;
template <class M>
inline constexpr bool is_text_list =
    std::is_same_v<M, std::vector<std::string>> || std::is_same_v<M, std::span<const std::string>>;
template <class M>
inline constexpr bool is_optional_text_list = std::is_same_v<M, std::optional<std::vector<std::string>>>;
template <class M>
inline constexpr bool is_bytes_list = std::is_same_v<M, std::vector<Bytes>> || std::is_same_v<M, std::span<const Bytes>>;

template <class M>
struct record_list : std::false_type {};
template <class T>
    requires requires { T::fields(); }
struct record_list<std::vector<T>> : std::true_type {
    using element = T;
};
template <class M>
inline constexpr bool is_record_list = record_list<M>::value;

// True when the keys of R are in ascending byte order, as the agent writes
// every object it replies with.
template <class R>
constexpr bool keys_ascend() {
    bool ascending = true;
    std::string_view previous;
    bool first = true;
    for_each_field<R>([&](const auto& f) {
        if (!first && !(previous < f.key)) ascending = false;
        previous = f.key;
        first = false;
    });
    return ascending;
}

}  // namespace tv::agent::wire
