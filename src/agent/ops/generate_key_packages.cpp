// Publishes fresh key packages so that others can add this device.
#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

// Reads the clock once and leaves the rest to generate_key_packages_at, so all packages of one
// call count their lifetime from the same second.
Result<KeyPackagesResult> generate_key_packages(GenerateKeyPackagesRequest<>& request) {
    return generate_key_packages_at(request, now_seconds());
}

Result<KeyPackagesResult> generate_key_packages_at(GenerateKeyPackagesRequest<>& request, std::uint64_t now) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), Preamble::signing(request)));
    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    // Identity and lifetime are built once, outside the loop, and shared by each package made
    // here.
    const auto me = member_identity(request.device_id, session.signer());
    const auto lifetime = leaf_lifetime(now);

    KeyPackagesResult result;
    result.key_packages.reserve(static_cast<std::size_t>(request.count));
    // A count of 0 skips the loop and still returns a saved state with an empty list.
    for (std::int64_t i = 0; i < request.count; ++i) {
        auto built = mls::group::generate_key_package(cs, session.keystore(), me, lifetime, request.last_resort);
        // One failure drops the whole call: with a count of 3 and an error at i = 1, the package
        // already built is not returned either.
        if (!built) return fail(mls_error("build key package: ", std::move(built.error())));
        auto encoded = mls::encode_to_bytes(built->key_package);
        if (!encoded) return fail(mls_error("serialize key package: ", std::move(encoded.error())));
        result.key_packages.push_back({std::move(built->ref), std::move(*encoded), request.last_resort});
    }
    // Saved once after the loop, so that the state covers the keystore changes of all the packages
    // returned.
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
