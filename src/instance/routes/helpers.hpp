#pragma once
// Small pieces every route group uses.
#include <charconv>

#include "instance/instance.hpp"
#include "instance/routes/json_out.hpp"
#include "instance/wire/json_fields.hpp"

// Evaluates an Outcome; on a refusal the route answers with it.
#define TV_REPLY_TRY(var, expr) \
    auto var = (expr);          \
    if (!var) return ::tv::instance::fault_reply(var.error())

namespace tv::instance {

// The caller's device, or the refusal for a session without one.
inline Outcome<std::string> caller_device(const Caller& caller) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    return *caller.device_id;
}

// A decimal id from a path segment.
inline Outcome<std::int64_t> path_id(const std::string& segment) {
    if (segment.empty() || segment.size() > 18) return refuse(Refusal::not_found, "no such object");
    std::int64_t v = 0;
    for (char c : segment) {
        if (c < '0' || c > '9') return refuse(Refusal::not_found, "no such object");
        v = v * 10 + (c - '0');
    }
    return v;
}

// An integer query parameter: `fallback` when absent, refused unless it is
// only decimal digits (a leading minus allowed) within [lo, hi].
inline Outcome<std::int64_t> query_int(const HttpRequest& req, const char* key, std::int64_t fallback,
                                       std::int64_t lo, std::int64_t hi) {
    const auto it = req.query.find(key);
    if (it == req.query.end()) return fallback;
    std::int64_t v = 0;
    const auto& s = it->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) {
        return refuse(Refusal::bad_input, std::string(key) + " must be an integer from " + std::to_string(lo) +
                                              " to " + std::to_string(hi));
    }
    return v;
}

}  // namespace tv::instance
