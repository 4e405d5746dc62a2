// Publishes fresh key packages so that others can add this device.
#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

OpResult generate_key_packages(Fields& f) {
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto signer = load_signer(keystore, f.bytes("signature_public_key"));
    if (!signer) return std::unexpected(signer.error());

    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    const auto me = member_identity(f.text("device_id"), *signer);
    const auto lifetime = leaf_lifetime(now_seconds());
    const bool last_resort = f.flag("last_resort");
    const std::uint64_t count = f.number("count");

    std::string list = "[";
    for (std::uint64_t i = 0; i < count; ++i) {
        auto built = mls::group::generate_key_package(cs, keystore, me, lifetime, last_resort);
        if (!built) return std::unexpected(AgentError::mls("build key package: " + built.error().text()));
        auto encoded = mls::encode_to_bytes(built->key_package);
        if (!encoded) return std::unexpected(AgentError::mls("serialize key package: " + encoded.error().text()));
        if (i > 0) list += ',';
        list += JsonObject()
                    .boolean("is_last_resort", last_resort)
                    .bytes("key_package", *encoded)
                    .bytes("key_package_ref", built->ref)
                    .finish();
    }
    list += ']';

    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject().raw("key_packages", std::move(list)).bytes("state", std::move(*state)).finish();
}

}  // namespace tv::agent::ops
