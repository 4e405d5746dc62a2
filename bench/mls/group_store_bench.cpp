// What keeping a group between runs costs: the agent loads a group at the
// start of every run on it and saves it at the end. For a group of 50
// members (after a round of messages, so ratchets and skipped keys are in
// the records) prints the median wall and CPU time of
//   - save_group into a fresh storage,
//   - load_group from it,
//   - protect_application of a short message, the baseline: one signature
//     and one AEAD, the least work a run that sends does anyway,
// and the ratio of save + load to the baseline, with the stored size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "bench_client.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"
#include "mls/group/group_store.hpp"
#include "mls/storage.hpp"

namespace {

using namespace tv::mls;

using tv::mls::bench::Client;
using tv::mls::bench::suite;

struct Times {
    double wall_us;
    double cpu_us;
};

double cpu_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

template <class F>
Times median_of(int runs, F&& f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = cpu_now_us();
        f();
        cpu.push_back(cpu_now_us() - c0);
        wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

int fail(const char* what, const tv::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.text().c_str());
    return 1;
}

}  // namespace

int main() {
    constexpr int kMembers = 50;
    constexpr int kRuns = 301;
    std::vector<Client> clients;
    clients.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) clients.emplace_back(i);

    group::GroupConfig config;
    config.ratchet_limits = {.max_skipped = 5, .max_forward = 1000};
    config.resumption_epochs = 0;
    auto creator = group::Group::create(suite(), tv::to_bytes("bench-group"), clients[0].kp.leaf_node,
                                        clients[0].enc.private_key, clients[0].sig.private_key, {}, config);
    if (!creator) return fail("create", creator.error());
    std::vector<KeyPackage> adds;
    for (int i = 1; i < kMembers; ++i) adds.push_back(clients[static_cast<std::size_t>(i)].kp);
    auto commit = creator->commit(adds, {});
    if (!commit) return fail("commit", commit.error());
    if (auto s = creator->merge_pending_commit(); !s) return fail("merge", s.error());

    // A member in the middle of the tree, with ratchets of many senders open
    // and a few skipped keys each.
    const Client& me = clients[kMembers / 2];
    const group::JoinKeys keys{me.kp, me.init.private_key, me.enc.private_key, me.sig.private_key};
    auto g = group::Group::join(suite(), std::get<Welcome>(commit->welcome->message), keys, {}, nullptr, config);
    if (!g) return fail("join", g.error());
    std::vector<MLSMessage> late;
    for (int i = 0; i < 3; ++i) {
        auto m = creator->protect_application(tv::to_bytes("x"));
        if (!m) return fail("protect", m.error());
        late.push_back(std::move(*m));
    }
    if (auto r = g->process(late.back()); !r) return fail("process", r.error());

    MemoryStorage store;
    const Times save = median_of(kRuns, [&] {
        MemoryStorage fresh;
        if (!group::save_group(fresh, *g)) std::abort();
        if (fresh.size() == 0) std::abort();
    });
    if (!group::save_group(store, *g)) return 1;
    std::size_t stored = 0;
    store.for_each([&](const tv::Bytes& k, const tv::Bytes& v) { stored += k.size() + v.size(); });
    const Times load = median_of(kRuns, [&] {
        auto loaded = group::load_group(store, g->context().group_id);
        if (!loaded || !loaded->has_value()) std::abort();
    });
    const Times send = median_of(kRuns, [&] {
        if (!g->protect_application(tv::to_bytes("hello"))) std::abort();
    });

    std::printf("group of %d members, %zu bytes stored in %zu records\n", kMembers, stored, store.size());
    std::printf("%-22s %10s %10s\n", "median (us)", "wall", "cpu");
    std::printf("%-22s %10.1f %10.1f\n", "save_group", save.wall_us, save.cpu_us);
    std::printf("%-22s %10.1f %10.1f\n", "load_group", load.wall_us, load.cpu_us);
    std::printf("%-22s %10.1f %10.1f\n", "protect_application", send.wall_us, send.cpu_us);
    std::printf("(save + load) / protect_application: %.2f (cpu)\n", (save.cpu_us + load.cpu_us) / send.cpu_us);
    return 0;
}
