// Makes a new signing key for the device and adds it to the keystore; the
// keys of earlier identities stay, so the host can still name them.
#include "agent/credential.hpp"
#include "agent/errors.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

Result<IdentityResult> create_identity(CreateIdentityRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {}));
    auto signer = generate_signer();
    if (!signer) return fail(mls_error("keygen: ", std::move(signer.error())));
    store_signer(session.keystore(), *signer);
    auto credential = basic_credential(request.device_id);
    if (!credential) return fail(mls_error("serialize credential: ", std::move(credential.error())));
    IdentityResult result;
    result.state = session.save();
    result.credential = std::move(*credential);
    result.signature_public_key.assign(signer->public_key().begin(), signer->public_key().end());
    result.ciphersuite = kCiphersuite;
    return result;
}

}  // namespace tv::agent::ops
