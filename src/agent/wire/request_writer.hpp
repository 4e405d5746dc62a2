#pragma once
// The host's writing of a request: `op` first, then the record's keys in
// table order. Bytes go as standard base64; an absent optional is null (or
// left out where the table says so); an empty one is "".
#include <nlohmann/json.hpp>

#include "agent/wire/field.hpp"
#include "common/base64.hpp"

namespace tv::agent::wire {

namespace detail {

template <class M>
nlohmann::ordered_json request_value(const M& v) {
    if constexpr (is_bytes<M>) {
        return base64::encode(v);
    } else if constexpr (is_optional_bytes<M>) {
        if (!v) return nullptr;
        return base64::encode(*v);
    } else if constexpr (is_text<M>) {
        return std::string(v);
    } else if constexpr (is_bytes_list<M>) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& item : v) list.push_back(base64::encode(item));
        return list;
    } else if constexpr (is_text_list<M>) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& item : v) list.push_back(item);
        return list;
    } else {
        static_assert(std::is_same_v<M, std::int64_t> || std::is_same_v<M, bool>, "a member kind the writer does not know");
        return v;
    }
}

}  // namespace detail

template <class R>
nlohmann::ordered_json write_request(const R& request) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["op"] = R::op;
    for_each_field<R>([&](const auto& f) {
        const auto& v = request.*(f.member);
        if constexpr (is_optional_bytes<std::remove_cvref_t<decltype(v)>>) {
            if (!v && f.omit_when_absent) return;
        }
        j[std::string(f.key)] = detail::request_value(v);
    });
    return j;
}

}  // namespace tv::agent::wire
