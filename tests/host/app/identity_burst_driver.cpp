// identity_burst_driver <agent> <base url> <acct>: starts App with the given
// agent, configures the instance and calls MlsCreateIdentity through the
// bound-call table as fast as it can, each time with device id "device-<i>".
// After call i has returned it prints "<i> <signaturePublicKey>". Runs until
// it is killed.
#include <cstdio>

#include "host/features/mls/mls_service.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "support/scripted_shell.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: identity_burst_driver <agent> <base url> <acct>\n");
        return 2;
    }
    const std::string agent = argv[1];
    tv::host::testing::ScriptedShell shell;
    tv::host::App app;
    tv::host::StartupSteps steps;
    steps.probe_sidecar = [&] {
        tv::host::SidecarStatus s;
        s.available = true;
        s.path = agent;
        return s;
    };
    app.startup(shell, steps);
    if (auto st = app.mls().ConfigureInstance(argv[2]); !st) {
        std::fprintf(stderr, "identity_burst_driver: %s\n", st.error().text().c_str());
        return 1;
    }
    for (long i = 0;; ++i) {
        auto r = tv::host::call_bound(app, "MlsCreateIdentity",
                                      nlohmann::json::array({argv[3], "device-" + std::to_string(i)}));
        if (!r) {
            std::fprintf(stderr, "identity_burst_driver: %s\n", r.error().text().c_str());
            return 1;
        }
        std::printf("%ld %s\n", i, (*r)["signaturePublicKey"].get<std::string>().c_str());
        std::fflush(stdout);
    }
}
