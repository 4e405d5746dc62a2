/*
 * Boils two users' device key lists down to one result: each list is serialised and hashed on its
 * own, the two fingerprints are put in order, and the digits and the QR bytes are then both built
 * in that order.
 */
#include "agent/safety/safety_number.hpp"

#include <algorithm>

#include "agent/safety/fingerprint.hpp"
#include "agent/safety/key_list.hpp"

namespace tv::agent::safety {

SafetyNumber compute(const std::vector<Bytes>& local_keys, const std::vector<Bytes>& remote_keys) {
    const Fingerprint local = fingerprint(serialise_key_list(local_keys));
    const Fingerprint remote = fingerprint(serialise_key_list(remote_keys));
    // Ordered by value so both users get the same result whichever of them is "local".
    const bool local_first = !std::ranges::lexicographical_compare(remote, local);
    const Fingerprint& first = local_first ? local : remote;
    const Fingerprint& second = local_first ? remote : local;

    SafetyNumber out;
    out.digits = fingerprint_digits(first) + fingerprint_digits(second);
    // One version byte plus two 30-byte fingerprints, 61 bytes in all.
    out.qr_payload.reserve(1 + 2 * kFingerprintSize);
    out.qr_payload.push_back(kSafetyNumberVersion);
    out.qr_payload.insert(out.qr_payload.end(), first.begin(), first.end());
    out.qr_payload.insert(out.qr_payload.end(), second.begin(), second.end());
    return out;
}

}  // namespace tv::agent::safety
