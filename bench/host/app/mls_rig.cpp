/*
 * Builds the environment the MLS cases run in and moves account states in and out of its keystore.
 * The constructor starts App with a probe that reports the given agent; open() then checks the
 * scratch folder, configures the instance and opens the keystore for the same host. seed, load and
 * forget each take the store's lock for a single step and need the keystore that open() sets.
 */
#include "mls_rig.hpp"

#include <cstdio>

#include "host/features/mls/mls_service.hpp"

namespace tv::bench {

namespace ks = host::keystore;

MlsRig::MlsRig(const std::string& agent) : bare_(agent, scratch_.path()) {
    host::StartupSteps steps;
    // Captures the path by value, so the probe does not depend on the caller's string.
    steps.probe_sidecar = [agent] {
        host::SidecarStatus s;
        s.available = true;
        s.path = agent;
        return s;
    };
    app_.startup(shell_, steps);
}

MlsRig::~MlsRig() { app_.shutdown(); }

std::unique_ptr<MlsRig> MlsRig::open(const std::string& agent) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<MlsRig> rig(new MlsRig(agent));
    if (rig->scratch_.path().empty()) {
        std::fprintf(stderr, "host_bench: cannot make a scratch folder\n");
        return nullptr;
    }
    if (auto st = rig->app_.mls().ConfigureInstance(std::string("https://") + kHost); !st) {
        std::fprintf(stderr, "host_bench: ConfigureInstance: %s\n", st.error().text().c_str());
        return nullptr;
    }
    auto keystore = ks::Store::open(kHost);
    if (!keystore) {
        std::fprintf(stderr, "host_bench: keystore: %s\n", keystore.error().text().c_str());
        return nullptr;
    }
    rig->keystore_ = std::move(*keystore);
    return rig;
}

bool MlsRig::seed(const std::string& acct, ByteView state) {
    auto st = keystore_->with_lock([&](ks::Store::Session& s) { return s.save_state(acct, state); });
    if (!st) std::fprintf(stderr, "host_bench: seed %s: %s\n", acct.c_str(), st.error().text().c_str());
    return st.has_value();
}

Result<Bytes> MlsRig::load(const std::string& acct) {
    auto state = keystore_->with_lock([&](ks::Store::Session& s) { return s.load_state(acct); });
    if (!state) return fail(state.error());
    // A missing state is a successful load with nothing in it, and is turned into an error here.
    if (!*state) return fail("no state saved for " + acct);
    return std::move(**state);
}

void MlsRig::forget(const std::string& acct) {
    (void)keystore_->with_lock([&](ks::Store::Session& s) { return s.delete_namespace(acct); });
}

}  // namespace tv::bench
