#pragma once
// Typed glue between the page's JSON arguments and the application: bound()
// turns a function of App& (or a member function of one of App's services)
// into a BoundMethod whose arguments are decoded strictly from JSON (a text
// must be a string, an integer a whole number that fits 64 bits, a flag a
// boolean, a list an array of such values). The page's JSON has null where
// its script had null or undefined: that decodes as the type's empty value
// ("", 0, false, an empty list). Used only by the feature tables in bound/.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/app/bound_surface.hpp"

namespace tv::host::bind_detail {

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
    static Result<std::string> from(const nlohmann::json& j) {
        if (j.is_null()) return std::string();
        if (!j.is_string()) return fail(std::string("expected text, got ") + j.type_name());
        return j.get<std::string>();
    }
};

template <>
struct Decode<std::int64_t> {
    static Result<std::int64_t> from(const nlohmann::json& j) {
        if (j.is_null()) return std::int64_t{0};
        if (j.is_number_integer()) {
            if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                return fail("integer out of range");
            }
            return j.get<std::int64_t>();
        }
        if (j.is_number_float()) {
            const double d = j.get<double>();
            if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= -9.2e18 && d <= 9.2e18) {
                return static_cast<std::int64_t>(d);
            }
            return fail("expected a whole number");
        }
        return fail(std::string("expected integer, got ") + j.type_name());
    }
};

template <>
struct Decode<bool> {
    static Result<bool> from(const nlohmann::json& j) {
        if (j.is_null()) return false;
        if (!j.is_boolean()) return fail(std::string("expected flag, got ") + j.type_name());
        return j.get<bool>();
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static Result<std::vector<T>> from(const nlohmann::json& j) {
        std::vector<T> out;
        if (j.is_null()) return out;
        if (!j.is_array()) return fail(std::string("expected list, got ") + j.type_name());
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            auto v = Decode<T>::from(j[i]);
            if (!v) return fail("item " + std::to_string(i) + ": " + v.error().text());
            out.push_back(std::move(*v));
        }
        return out;
    }
};

template <class T>
nlohmann::json encode(const T& v);

template <class T>
nlohmann::json encode_list(const std::vector<T>& list) {
    auto out = nlohmann::json::array();
    for (const auto& item : list) out.push_back(encode(item));
    return out;
}

template <class T>
nlohmann::json encode(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
        return nlohmann::json(v);
    } else if constexpr (requires { v.has_value(); *v; } && !requires { v.error(); }) {
        return v ? encode(*v) : nlohmann::json(nullptr);  // an absent text or record is null
    } else if constexpr (requires { v.begin(); v.size(); typename T::value_type; }) {
        return encode_list(v);
    } else {
        return to_json(v);  // records provide to_json(const Record&) next to their type
    }
}

template <class R>
Result<nlohmann::json> encode_result(R&& r) {
    using T = std::decay_t<R>;
    if constexpr (requires { r.has_value(); r.error(); }) {
        if (!r) return fail(r.error());
        if constexpr (std::is_void_v<typename T::value_type>) {
            return nlohmann::json(nullptr);
        } else {
            return encode(*r);
        }
    } else {
        return encode(r);
    }
}

template <class... Args, std::size_t... I>
Result<std::tuple<std::decay_t<Args>...>> decode_all(const nlohmann::json& args, std::index_sequence<I...>) {
    std::tuple<std::optional<std::decay_t<Args>>...> parts;
    std::optional<Error> err;
    [[maybe_unused]] auto one = [&](auto idx, auto& slot) {
        if (err) return;
        using T = typename std::decay_t<decltype(slot)>::value_type;
        auto v = Decode<T>::from(args[idx]);
        if (!v) {
            err = Error("argument " + std::to_string(idx + 1) + ": " + v.error().text());
            return;
        }
        slot = std::move(*v);
    };
    (one(I, std::get<I>(parts)), ...);
    if (err) return fail(*err);
    return std::tuple<std::decay_t<Args>...>(std::move(*std::get<I>(parts))...);
}

}  // namespace tv::host::bind_detail

namespace tv::host::bind_detail {

// `call` is invoked as call(app, decoded args...) and returns R.
template <class R, class... Args, class Call>
BoundMethod make(std::string_view name, Call call) {
    return {name, sizeof...(Args), [name, call](App& app, const nlohmann::json& args) -> Result<nlohmann::json> {
                auto decoded = decode_all<Args...>(args, std::index_sequence_for<Args...>{});
                if (!decoded) return fail(std::string(name) + ": " + decoded.error().text());
                auto run = [&](auto&&... a) -> decltype(auto) { return call(app, std::move(a)...); };
                if constexpr (std::is_void_v<R>) {
                    std::apply(run, std::move(*decoded));
                    return nlohmann::json(nullptr);
                } else {
                    return encode_result(std::apply(run, std::move(*decoded)));
                }
            }};
}

// The parameter list of a function object taking (App&, args...).
template <class Sig>
struct AppCall;
template <class C, class R, class... Args>
struct AppCall<R (C::*)(App&, Args...) const> {
    template <class F>
    static BoundMethod make(std::string_view name, F f) {
        return bind_detail::make<R, std::decay_t<Args>...>(
            name, [f](App& app, auto&&... a) -> R { return f(app, a...); });
    }
};

}  // namespace tv::host::bind_detail

namespace tv::host {

// A bound method as a function of the application: f(App&, args...), with
// the arguments decoded from the page's JSON by their declared types.
//   bound("Ping", [](App&, const std::string& m) { return ping(m); })
template <class F>
BoundMethod bound(std::string_view name, F f) {
    return bind_detail::AppCall<decltype(&F::operator())>::make(name, std::move(f));
}

// The common case: a member function of one of App's services.
//   bound("KVGet", &App::storage, &storage::PageStorage::KVGet)
template <class S, class R, class... Args>
BoundMethod bound(std::string_view name, S& (App::*service)(), R (S::*method)(Args...)) {
    return bind_detail::make<R, std::decay_t<Args>...>(
        name, [service, method](App& app, auto&&... a) -> R { return ((app.*service)().*method)(a...); });
}
template <class S, class R, class... Args>
BoundMethod bound(std::string_view name, S& (App::*service)(), R (S::*method)(Args...) const) {
    return bind_detail::make<R, std::decay_t<Args>...>(
        name, [service, method](App& app, auto&&... a) -> R { return ((app.*service)().*method)(a...); });
}

}  // namespace tv::host
