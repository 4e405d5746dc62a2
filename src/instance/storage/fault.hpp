#pragma once
// Why a request was refused, in terms the routes turn into HTTP statuses.
// Storage and services speak this, so no layer below the routes knows HTTP.
#include <cstdint>
#include <expected>
#include <string>

namespace tv::instance {

enum class Refusal {
    bad_input,       // malformed or invalid request
    unauthorized,    // no valid token / wrong password
    forbidden,       // signed in but not allowed
    not_found,       // no such object (or not visible to the caller)
    epoch_conflict,  // MLS epoch is not the conversation's (carries `epoch`)
    locked,          // commit lease held by someone else, or not held
    too_large,       // body over a limit
    too_many,        // over a rate or a quota (carries `retry_after_ms`)
    internal,        // our fault
};

struct Fault {
    Refusal kind = Refusal::internal;
    std::string message;  // one line
    std::int64_t epoch = 0;
    std::int64_t retry_after_ms = 0;
};

template <class T>
using Outcome = std::expected<T, Fault>;
using Done = std::expected<void, Fault>;

inline std::unexpected<Fault> refuse(Refusal kind, std::string message) {
    return std::unexpected(Fault{kind, std::move(message)});
}

}  // namespace tv::instance
