// Creates a group with this device as its only member.
#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

OpResult create_group(Fields& f) {
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto signer = load_signer(keystore, f.bytes("signature_public_key"));
    if (!signer) return std::unexpected(signer.error());

    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    auto group = mls::group::create_stored_group(cs, keystore, f.bytes("group_id"),
                                                 member_identity(f.text("device_id"), *signer),
                                                 leaf_lifetime(now_seconds()), agent_group_config());
    if (!group) return std::unexpected(AgentError::mls("create group: " + group.error().text()));

    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject().bytes("group_id", group->context().group_id).bytes("state", std::move(*state)).finish();
}

}  // namespace tv::agent::ops
