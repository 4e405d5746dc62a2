/*
 * Turns refusals into HTTP replies: one function maps the kind to a status, the other builds the
 * JSON error around it.
 */
#include "instance/server/http_types.hpp"

#include <algorithm>

namespace tv::instance {

int http_status(Refusal kind) {
    switch (kind) {
        case Refusal::bad_input: return 400;
        case Refusal::unauthorized: return 401;
        case Refusal::forbidden: return 403;
        case Refusal::not_found: return 404;
        case Refusal::epoch_conflict: return 409;
        case Refusal::locked: return 423;
        case Refusal::too_large: return 413;
        case Refusal::too_many: return 429;
        case Refusal::internal: return 500;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Refusal lacks a case.
    return 500;
}

HttpReply fault_reply(const Fault& fault) {
    nlohmann::json body{{"error", fault.message}};
    if (fault.kind == Refusal::epoch_conflict) body["epoch"] = fault.epoch;
    if (fault.kind == Refusal::locked || fault.kind == Refusal::too_many) body["retry_after_ms"] = fault.retry_after_ms;
    HttpReply reply = HttpReply::json(http_status(fault.kind), body);
    if (fault.kind == Refusal::too_many) {
        // Rounds up to whole seconds, with 1 as the least: 1500 ms gives 2, 0 ms gives 1.
        reply.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, (fault.retry_after_ms + 999) / 1000)));
    }
    return reply;
}

}  // namespace tv::instance
