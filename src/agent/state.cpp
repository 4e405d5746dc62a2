#include "agent/state.hpp"

#include "agent/errors.hpp"
#include "agent/state_blob.hpp"

namespace tv::agent {

Status require_ciphersuite(std::int64_t requested) {
    if (requested != kCiphersuite) return fail(unsupported_ciphersuite(static_cast<std::uint64_t>(requested)));
    return {};
}

Status load_state(std::optional<Bytes> prev_state, mls::MemoryStorage& keystore) {
    if (!prev_state) return {};
    // Nobody else sees this keystore yet, so the lock is not needed while filling it.
    auto s = unpack_state_blob(as_chars(*prev_state), keystore.unsynchronized_map());
    secure_wipe(*prev_state);
    prev_state.reset();
    if (!s) {
        keystore.unsynchronized_map().clear();
        return fail(keystore_error("", std::move(s.error())));
    }
    return {};
}

Bytes save_state(const mls::MemoryStorage& keystore) { return pack_state_blob(keystore); }

}  // namespace tv::agent
