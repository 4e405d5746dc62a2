// Encrypts one application message for the group.
#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"

namespace tv::agent::ops {

Result<EncryptResult> encrypt_message(EncryptMessageRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), Preamble::sending(request)));
    auto message = session.group().protect_application(request.plaintext);
    if (!message) return fail(mls_error("encrypt: ", std::move(message.error())));
    TV_TRY(ciphertext, encode_message(*message, "serialize message: "));

    // The ratchet moved on and the used key is gone: the new state must
    // replace the old one, or the next message would reuse the generation.
    TV_TRY_STATUS(session.store_group());
    EncryptResult result;
    result.ciphertext = std::move(*ciphertext);
    result.epoch = static_cast<std::int64_t>(session.group().epoch());
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
