// Bound-call overhead of the host without a window:
//   host_bench kv [n]            KVSet + KVGet of 1 KiB values through the
//                                bound-call table, p50 and p99 per pair
//   host_bench mls <agent> [n]   MlsCreateIdentity through App (load, agent
//                                run, seal, flushed save, identity record)
//                                against the bare agent run of the same
//                                command, medians and their ratio
// Run it inside tests/rig/session (it needs the keyring for sealing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// App::startup needs a Shell; this one ignores events and window requests and answers each dialog
// at once with an empty string.
class NoShell : public tv::host::Shell {
public:
    void restore_and_show() override {}
    void emit(const std::string&, const json&) override {}
    tv::Result<std::string> message_dialog(const tv::host::MessageDialog&) override { return ""; }
    tv::Result<std::string> open_file_dialog(const tv::host::OpenFileDialog&) override { return ""; }
    tv::Result<std::string> save_file_dialog(const tv::host::SaveFileDialog&) override { return ""; }
    tv::Result<std::string> folder_dialog(const tv::host::FolderDialog&) override { return ""; }
    void open_in_browser(const std::string&) override {}
    void quit() override {}
};

// Picks an actual sample by cutting the index down, without interpolating. For 50 samples p50 is
// index 24 (24.5 cut) and p99 is index 48 (48.51 cut), the second largest. The vector is taken by
// value so that sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Ends the whole process with status 1 when a call failed, so the timing loops need no error paths
// and no failed call ends up in the figures.
void must(const tv::Result<json>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
        std::exit(1);
    }
}

int bench_kv(int n) {
    NoShell shell;
    tv::host::App app;
    tv::host::StartupSteps steps;
    steps.probe_sidecar = [] { return tv::host::SidecarStatus{}; };
    app.startup(shell, steps);
    const std::string value(1024, 'v');
    std::vector<double> pair;
    for (int i = 0; i < n; ++i) {
        // Cycles through 64 keys, so from i = 64 on each set replaces an existing value.
        const std::string key = "bench-" + std::to_string(i % 64);
        const auto t0 = Clock::now();
        must(tv::host::call_bound(app, "KVSet", json::array({key, value})), "KVSet");
        must(tv::host::call_bound(app, "KVGet", json::array({key})), "KVGet");
        // One sample spans both calls, including building their JSON arguments and checking their
        // results.
        pair.push_back(micros(Clock::now() - t0));
    }
    std::printf("KVSet+KVGet 1 KiB, %d pairs: p50 %.1f us, p99 %.1f us\n", n, percentile(pair, 0.5),
                percentile(pair, 0.99));
    app.shutdown();
    return 0;
}

int bench_mls(const std::string& agent, int n) {
    NoShell shell;
    tv::host::App app;
    tv::host::StartupSteps steps;
    // Reports the agent given on the command line as available instead of searching for one. The
    // capture by reference holds because `agent` outlives `app`.
    steps.probe_sidecar = [&] {
        tv::host::SidecarStatus s;
        s.available = true;
        s.path = agent;
        return s;
    };
    app.startup(shell, steps);
    // Done before the loop so that the MLS calls have an instance to work for; a failure ends the
    // bench before anything is timed.
    if (auto st = app.ConfigureInstance("https://bench.invalid"); !st) {
        std::fprintf(stderr, "ConfigureInstance: %s\n", st.error().text().c_str());
        return 1;
    }
    std::vector<double> bound, bare;
    // A null prev_state matches the unused namespace of the bound call, so both sides create a
    // first identity. The agent's output is discarded to keep it out of the report.
    const std::string cmd = "echo '{\"op\":\"create_identity\",\"device_id\":\"bench\",\"prev_state\":null}' | " +
                            agent + " >/dev/null";
    for (int i = 0; i < n; ++i) {
        // A fresh namespace each time keeps the state the same size for both.
        const std::string acct = "bench#" + std::to_string(i);
        // The bound call runs first in each pass and the bare run second, each timed on its own by
        // resetting t0.
        auto t0 = Clock::now();
        must(tv::host::call_bound(app, "MlsCreateIdentity", json::array({acct, "bench"})), "MlsCreateIdentity");
        bound.push_back(micros(Clock::now() - t0));
        t0 = Clock::now();
        // system() starts a shell that runs the pipeline, so this time includes the shell and echo
        // as well as the agent. The status tested is that of the last command in the pipeline, the
        // agent.
        if (std::system(cmd.c_str()) != 0) return 1;
        bare.push_back(micros(Clock::now() - t0));
    }
    const double b = percentile(bound, 0.5), a = percentile(bare, 0.5);
    std::printf("MlsCreateIdentity via App: p50 %.0f us, p99 %.0f us\n", b, percentile(bound, 0.99));
    std::printf("bare agent run (shell + pipe):  p50 %.0f us, p99 %.0f us\n", a, percentile(bare, 0.99));
    // Above 1 the bound call is the slower one: 12000 us against 8000 us prints 1.50. The shell's
    // share is in the divisor and lowers the ratio.
    std::printf("ratio bound/bare (p50): %.2f\n", b / a);
    app.shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "kv") return bench_kv(argc > 2 ? std::atoi(argv[2]) : 2000);
    // The agent's path is required; without it the mode falls through to the usage text and status
    // 2.
    if (mode == "mls" && argc > 2) return bench_mls(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
    std::fprintf(stderr, "usage: host_bench kv [n] | host_bench mls <sealwright> [n]\n");
    return 2;
}
