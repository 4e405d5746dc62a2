// Encrypts one application message for the group.
#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult encrypt_message(Fields& f) {
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    const Bytes& signature_public_key = f.bytes("signature_public_key");
    auto signer = load_signer(keystore, signature_public_key);
    if (!signer) return std::unexpected(signer.error());
    auto group = load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(group.error());
    if (auto s = check_own_leaf(*group, signature_public_key); !s) return std::unexpected(s.error());

    group->set_signer(signer->seed());
    auto message = group->protect_application(f.bytes("plaintext"));
    if (!message) return std::unexpected(AgentError::mls("encrypt: " + message.error().text()));
    auto ciphertext = encode_message(*message, "serialize message: ");
    if (!ciphertext) return std::unexpected(ciphertext.error());

    // The ratchet moved on and the used key is gone: the new state must
    // replace the old one, or the next message would reuse the generation.
    if (auto s = store_group(keystore, *group); !s) return std::unexpected(s.error());
    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject()
        .bytes("ciphertext", *ciphertext)
        .number("epoch", group->epoch())
        .bytes("state", std::move(*state))
        .finish();
}

}  // namespace tv::agent::ops
