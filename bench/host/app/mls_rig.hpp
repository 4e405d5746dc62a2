#pragma once
// What the MLS modes share: a headless App whose agent is the given
// sealwright, configured for a made-up instance, the keystore of that
// instance's folder (for seeding and reading states directly), and the bare
// agent runner with a scratch folder of its own. Everything it made is
// removed when it goes.
#include <filesystem>
#include <memory>
#include <string>

#include "bare_agent.hpp"
#include "common/error.hpp"
#include "host/app/app.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "no_shell.hpp"
#include "support/temp_dir.hpp"

namespace tv::bench {

class MlsRig {
public:
    static constexpr const char* kHost = "bench.invalid";

    // Null, with the reason on stderr, when the App or keystore cannot start.
    static std::unique_ptr<MlsRig> open(const std::string& agent);
    ~MlsRig();
    MlsRig(const MlsRig&) = delete;
    MlsRig& operator=(const MlsRig&) = delete;

    host::App& app() { return app_; }
    host::keystore::Store& keystore() { return *keystore_; }
    BareAgent& bare() { return bare_; }

    // Puts `state` into the account namespace `acct` (replacing any).
    bool seed(const std::string& acct, ByteView state);
    Result<Bytes> load(const std::string& acct);
    void forget(const std::string& acct);

private:
    explicit MlsRig(const std::string& agent);

    test::TempDir scratch_;
    NoShell shell_;
    host::App app_;
    std::unique_ptr<host::keystore::Store> keystore_;
    BareAgent bare_;
};

}  // namespace tv::bench
