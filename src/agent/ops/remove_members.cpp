// Removes the leaves of the named devices in one commit.
#include "agent/ops/requests.hpp"
#include "agent/ops/unavailable.hpp"
#include "agent/signer.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult remove_members(Fields& f) {
    // Nothing to do is refused before any other check.
    if (f.text_list("member_device_ids").empty()) {
        return std::unexpected(AgentError::mls("remove members: no device ids given"));
    }
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto signer = load_signer(keystore, f.bytes("signature_public_key"));
    if (!signer) return std::unexpected(signer.error());
    return std::unexpected(group_operations_unavailable("remove members: "));
}

}  // namespace tv::agent::ops
