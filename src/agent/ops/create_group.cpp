// Creates a group with this device as its only member.
#include "agent/ops/requests.hpp"
#include "agent/ops/unavailable.hpp"
#include "agent/signer.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult create_group(Fields& f) {
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto signer = load_signer(keystore, f.bytes("signature_public_key"));
    if (!signer) return std::unexpected(signer.error());
    return std::unexpected(group_operations_unavailable("create group: "));
}

}  // namespace tv::agent::ops
