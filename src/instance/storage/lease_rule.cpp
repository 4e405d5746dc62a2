#include "instance/storage/lease_rule.hpp"

#include <algorithm>

namespace tv::instance {

Outcome<LeaseGrant> grant_lease(const LeaseHeld& held, const std::string& device, std::int64_t epoch,
                                std::int64_t now, LeaseTerms terms) {
    if (held.device && *held.device != device && held.expires > now) {
        Fault f{Refusal::locked, "the commit lease is held by another device"};
        f.retry_after_ms = held.expires - now;
        return std::unexpected(f);
    }
    // The device's run goes on while it keeps the lease or takes it again
    // soon after letting it go; a run has an end, so one member cannot hold
    // everyone else's messages back for good.
    std::int64_t since = now;
    if (held.device == device && now < held.expires + terms.length_ms) {
        if (now >= held.since + terms.max_hold_ms) {
            Fault f{Refusal::locked, "this device held the commit lease as long as one may; let others go first"};
            f.retry_after_ms = held.expires + terms.length_ms - now;
            return std::unexpected(f);
        }
        since = held.since;
    }
    if (epoch != held.epoch) {
        Fault f{Refusal::epoch_conflict, "the conversation is at another epoch"};
        f.epoch = held.epoch;
        return std::unexpected(f);
    }
    return LeaseGrant{since, std::min(now + terms.length_ms, since + terms.max_hold_ms)};
}

}  // namespace tv::instance
