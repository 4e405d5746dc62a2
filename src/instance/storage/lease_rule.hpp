#pragma once
// Who may take a conversation's commit lease, and until when: one rule for
// every store, decided on the conversation's row as read.
#include <cstdint>
#include <optional>
#include <string>

#include "instance/storage/fault.hpp"
#include "instance/storage/store.hpp"

namespace tv::instance {

// The lease as the conversation's row holds it.
struct LeaseHeld {
    std::optional<std::string> device;
    std::int64_t expires = 0;
    std::int64_t since = 0;  // start of the holder's run
    std::int64_t epoch = 0;  // the conversation's epoch
};

// What taking the lease sets: the start of the run and the expiry.
struct LeaseGrant {
    std::int64_t since = 0;
    std::int64_t expires = 0;
};

// The lease for `device` at `epoch`, or why not: held by another device,
// held by this one as long as one run may, or asked for at another epoch.
Outcome<LeaseGrant> grant_lease(const LeaseHeld& held, const std::string& device, std::int64_t epoch,
                                std::int64_t now, LeaseTerms terms);

}  // namespace tv::instance
