/*
 * Checks the ciphersuite, fills a keystore from a blob it takes over, and packs a keystore into a
 * new blob.
 */
#include "agent/state.hpp"

#include "agent/errors.hpp"
#include "agent/state_blob.hpp"

namespace tv::agent {

Status require_ciphersuite(std::int64_t requested) {
    // Compared at full width, so 65537 is refused rather than cut down to 1.
    if (requested != kCiphersuite) return fail(unsupported_ciphersuite(static_cast<std::uint64_t>(requested)));
    return {};
}

Status load_state(std::optional<Bytes> prev_state, mls::MemoryStorage& keystore, Bytes& backing) {
    if (!prev_state) return {};
    backing = std::move(*prev_state);
    prev_state.reset();
    // Nobody else sees this keystore yet, so the lock is not needed while filling it.
    auto s = unpack_state_blob_deferred(as_chars(backing), keystore);
    if (!s) {
        // A fault midway leaves the earlier pairs in either map; both are emptied so none outlive
        // a failed load.
        keystore.unsynchronized_map().clear();
        keystore.unsynchronized_deferred(nullptr).clear();
        return fail(keystore_error("", std::move(s.error())));
    }
    return {};
}

Bytes save_state(const mls::MemoryStorage& keystore) { return pack_state_blob(keystore); }

}  // namespace tv::agent
