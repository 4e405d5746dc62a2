// kv_burst_driver <keys> <first generation>: starts App as the host does (its
// key-value store in the user's config folder) and sets values through the
// bound-call table as fast as it can: write i sets kv_burst_key(i % keys) to
// kv_burst_value(i % keys, first + 1 + i / keys), and i is printed once the
// call has returned. Runs until it is killed.
#include <cstdio>
#include <cstdlib>

#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "kv_burst_values.hpp"
#include "support/scripted_shell.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_burst_driver <keys> <first generation>\n");
        return 2;
    }
    const long keys = std::atol(argv[1]);
    const long first = std::atol(argv[2]);
    if (keys <= 0) return 2;
    tv::host::testing::ScriptedShell shell;
    tv::host::App app;
    tv::host::StartupSteps steps;
    steps.probe_sidecar = [] { return tv::host::SidecarStatus{}; };
    app.startup(shell, steps);
    for (long i = 0;; ++i) {
        const int key = static_cast<int>(i % keys);
        auto r = tv::host::call_bound(
            app, "KVSet",
            nlohmann::json::array({tv::test::kv_burst_key(key), tv::test::kv_burst_value(key, first + 1 + i / keys)}));
        if (!r) {
            std::fprintf(stderr, "kv_burst_driver: %s\n", r.error().text().c_str());
            return 1;
        }
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
}
