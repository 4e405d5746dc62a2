#pragma once
// Overwrites every owned value of a record: requests and results carry the
// state (private keys), media keys and message plaintext, and their buffers
// must not go back to the heap readable.
#include <string>

#include "agent/wire/field.hpp"

namespace tv::agent::wire {

template <class R>
void wipe(R& record);

namespace detail {

template <class M>
void wipe_value(M& v) {
    if constexpr (std::is_same_v<M, Bytes>) {
        secure_wipe(v);
    } else if constexpr (std::is_same_v<M, std::string>) {
        secure_wipe(v.data(), v.size());
    } else if constexpr (std::is_same_v<M, std::optional<Bytes>>) {
        if (v) secure_wipe(*v);
    } else if constexpr (std::is_same_v<M, std::vector<Bytes>> || std::is_same_v<M, std::vector<std::string>>) {
        for (auto& item : v) wipe_value(item);
    } else if constexpr (is_record_list<M>) {
        for (auto& item : v) wipe(item);
    }
    // Numbers, flags and views own nothing to wipe.
}

}  // namespace detail

template <class R>
void wipe(R& record) {
    for_each_field<R>([&](const auto& f) { detail::wipe_value(record.*(f.member)); });
}

}  // namespace tv::agent::wire
