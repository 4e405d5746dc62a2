// Makes a new signing key for the device and adds it to the keystore; the
// keys of earlier identities stay, so the host can still name them.
#include "agent/credential.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/signer.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult create_identity(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto signer = generate_signer();
    if (!signer) return std::unexpected(AgentError::mls("keygen: " + signer.error().text()));
    store_signer(keystore, *signer);
    auto credential = basic_credential(f.text("device_id"));
    if (!credential) return std::unexpected(AgentError::mls("serialize credential: " + credential.error().text()));
    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject()
        .number("ciphersuite", kCiphersuite)
        .bytes("credential", *credential)
        .bytes("signature_public_key", signer->public_key())
        .bytes("state", std::move(*state))
        .finish();
}

}  // namespace tv::agent::ops
