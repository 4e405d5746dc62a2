// KVSet + KVGet of a 1 KiB value, measured at four depths of the same path so
// the cost of each layer shows: the bare system calls, the store, App's
// methods, and the bound-call table that a page call goes through.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_env.hpp"
#include "host/features/storage/page_storage.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "modes.hpp"
#include "no_shell.hpp"
#include "stats.hpp"

namespace tv::bench {
namespace {

using nlohmann::json;

// Round r uses key r % 64, so the set of files stays bounded and from round 64 on each set
// replaces a value that is already there.
constexpr int kKeys = 64;
constexpr int kWarmupRounds = 50;

// The floor: what any atomic replace plus a read costs on this folder.
bool raw_set_get(const std::string& dir, const std::string& name, const std::string& value) {
    // The temporary file lies in the same folder as the target, because rename() is atomic only
    // within one file system.
    const std::string tmp = dir + "/.floor-tmp";
    const std::string target = dir + "/" + name;
    // O_EXCL fails when the temporary file already exists, so each pass has to leave none behind:
    // the rename below moves it away, and the failure branch unlinks it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    // close() comes first in the condition so that the descriptor is released even after a short
    // write. The rename is reached only when both write and close succeeded, so a partial value
    // never replaces the target.
    if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Larger than the 1024-byte value, so one read can take it whole, and a file that is too long
    // shows up as a wrong length.
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n == static_cast<ssize_t>(value.size());
}

// One measured path. set_get writes and reads back the value for the given key number and returns
// false if either half fails; the samples gather only the rounds after warm-up.
struct Row {
    const char* name;
    std::function<bool(int key)> set_get;
    Samples samples;
};

}  // namespace

int bench_kv(int pairs) {
    if (!inside_test_session()) return 2;
    NoShell shell;
    host::App app;
    host::StartupSteps steps;
    // Replaces the probe with a default status, since no row here issues a call that needs the
    // agent.
    steps.probe_sidecar = [] { return host::SidecarStatus{}; };
    app.startup(shell, steps);
    auto store = app.storage().app_store();
    if (!store) {
        std::fprintf(stderr, "host_bench: the app store did not open\n");
        return 1;
    }
    // The floor row writes into the store's own folder, so that it pays for the same file system
    // as the other rows.
    const std::string dir = store->folder().string();
    const std::string value(1024, 'v');
    // The row name is part of the key, so the rows never overwrite each other's values: key("app",
    // 5) is "bench-app-5".
    auto key = [](const char* row, int k) { return std::string("bench-") + row + "-" + std::to_string(k); };

    std::array<Row, 4> rows{{
        {"floor: open+write+close+rename, open+read", [&](int k) {
             return raw_set_get(dir, ".floor-" + std::to_string(k), value);
         }, {}},
        {"kv::Store set + get", [&](int k) {
             const auto name = key("store", k);
             auto v = store->set(name, value) ? store->get(name) : Result<std::optional<std::string>>();
             // Checked in this order: the call succeeded, the key has a value, and the value is
             // the one just written.
             return v && *v && **v == value;
         }, {}},
        {"App::KVSet + App::KVGet", [&](int k) {
             const auto name = key("app", k);
             auto v = app.storage().KVSet(name, value) ? app.storage().KVGet(name) : Result<std::optional<std::string>>();
             return v && *v && **v == value;
         }, {}},
        {"call_bound KVSet + KVGet (the page's path)", [&](int k) {
             const auto name = key("bound", k);
             auto set = host::call_bound(app, "KVSet", json::array({name, value}));
             // A failed set is passed on as the result, which skips the get and makes the row
             // report failure.
             auto v = set ? host::call_bound(app, "KVGet", json::array({name})) : set;
             return v && *v == value;
         }, {}},
    }};

    // One pair of every row per round, the order rotated each round, so a
    // burst of load elsewhere on the machine hits all rows alike.
    for (int round = 0; round < kWarmupRounds + pairs; ++round) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // With four rows, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so over four
            // rounds each row takes each position once.
            Row& row = rows[(i + static_cast<std::size_t>(round)) % rows.size()];
            Samples discard;
            Stopwatch watch(CpuScope::kThread);
            const bool ok = row.set_get(round % kKeys);
            // The clock stops before the result is looked at. Rounds 0 to 49 go into a Samples
            // that is thrown away, so 2000 pairs means 2050 rounds.
            watch.stop(round < kWarmupRounds ? discard : row.samples);
            if (!ok) {
                std::fprintf(stderr, "host_bench: %s failed\n", row.name);
                return 1;
            }
        }
    }

    std::printf("KV bound calls: KVSet + KVGet of one 1024-byte value = one pair; %d pairs per row over %d keys,\n"
                "after %d warm-up rounds. Rows run interleaved (one pair of each per round, order rotated).\n"
                "Store folder %s (%s). KVSet replaces the file by rename and does not flush.\n\n",
                pairs, kKeys, kWarmupRounds, dir.c_str(), file_system_name(dir).c_str());
    std::printf("%-46s %10s %10s %10s  (microseconds per pair;\n", "", "wall p50", "wall p99", "CPU p50");
    std::printf("%-46s %10s %10s %10s   CPU = this thread, user + system)\n", "", "", "", "");
    for (const Row& row : rows) {
        // percentile() sorts its own copy, so the samples can be queried again below. With 2000
        // samples, p99 is the sorted index 0.99 * 1999 + 0.5, cut to 1979, which leaves 20 samples
        // above it.
        std::printf("%-46s %10.1f %10.1f %10.1f\n", row.name, percentile(row.samples.wall_us, 0.5),
                    percentile(row.samples.wall_us, 0.99), percentile(row.samples.cpu_us, 0.5));
    }
    // The index is the position in the rows array: 0 is the floor, 2 App's methods, 3 the bound
    // call. Reordering the rows changes what the two summary lines compare.
    const auto p50 = [&](std::size_t i, bool cpu) {
        return percentile(cpu ? rows[i].samples.cpu_us : rows[i].samples.wall_us, 0.5);
    };
    std::printf("\nbound-call table over App's methods (JSON arguments in, JSON result out): %+.1f us wall p50, "
                "%+.1f us CPU p50\n",
                p50(3, false) - p50(2, false), p50(3, true) - p50(2, true));
    std::printf("the page's path against the system-call floor: %.2fx wall p50, %.2fx CPU p50\n",
                p50(3, false) / p50(0, false), p50(3, true) / p50(0, true));

    // Goes over all 64 key numbers whatever the round count was. With 5 pairs only 55 rounds ran
    // and keys 55 to 63 were never written, so the results of the removals are ignored.
    for (int k = 0; k < kKeys; ++k) {
        for (const char* r : {"store", "app", "bound"}) (void)store->remove(key(r, k));
        ::unlink((dir + "/.floor-" + std::to_string(k)).c_str());
    }
    app.shutdown();
    return 0;
}

}  // namespace tv::bench
