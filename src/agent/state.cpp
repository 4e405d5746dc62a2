#include "agent/state.hpp"

#include <string_view>

#include "agent/state_blob.hpp"

namespace tv::agent {

std::expected<void, AgentError> require_ciphersuite(std::uint64_t requested) {
    if (requested != kCiphersuite) return std::unexpected(AgentError::unsupported_ciphersuite(requested));
    return {};
}

std::expected<void, AgentError> load_state(std::optional<Bytes> prev_state, mls::MemoryStorage& keystore) {
    if (!prev_state) return {};
    const std::string_view text(reinterpret_cast<const char*>(prev_state->data()), prev_state->size());
    // Nobody else sees this keystore yet, so the lock is not needed while filling it.
    auto s = unpack_state_blob(text, keystore.unsynchronized_map());
    secure_wipe(*prev_state);
    prev_state.reset();
    if (!s) {
        keystore.unsynchronized_map().clear();
        return std::unexpected(AgentError::keystore(s.error().text()));
    }
    return {};
}

std::expected<std::string, AgentError> save_state(const mls::MemoryStorage& keystore) {
    return pack_state_blob(keystore);
}

}  // namespace tv::agent
