// An MLS bound call against the bare agent run of the same command on the
// same starting state. The difference is what the host adds around the
// agent: the keystore lock, loading and unsealing the state, the runner and
// its JSON, sealing and saving the new state with its flush, and for
// MlsCreateIdentity the identity record.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bare_agent.hpp"
#include "bench_env.hpp"
#include "common/base64.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/mls/keystore/seal_key.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "modes.hpp"
#include "mls_rig.hpp"
#include "stats.hpp"
#include "support/two_member_group.hpp"

namespace tv::bench {
namespace {

namespace fs = std::filesystem;
namespace ks = host::keystore;
using nlohmann::json;
using nlohmann::ordered_json;

// Used by the bound call and the bare command alike, so that both ask for an identity of the same
// device.
constexpr const char* kDevice = "bench-device";
constexpr int kWarmupRuns = 3;

// One bound method with the identical agent command for the bare run.
struct MlsCase {
    // Bound side and bare side must describe the same work, or the difference between them means
    // nothing. The arguments are built per account because each run has its own namespace, while
    // the command text is fixed for the whole case.
    std::string title;
    std::string method;
    std::function<json(const std::string& acct)> bound_args;
    std::string command;  // prev_state = the starting state
    // The same bytes that the command carries in base64. measure() seeds them into the keystore so
    // that the bound call loads what the bare agent is handed.
    Bytes start_state;
    bool writes_identity_record = false;
};

struct Env {
    MlsRig& rig;
    int runs;
};

// A starting state holding `keys` signature keys, made by the agent itself.
Result<Bytes> state_with_keys(BareAgent& bare, int keys) {
    // The first pass sends a null prev_state, and each later one sends back the state the agent
    // just returned. For two keys the agent runs twice, the second time on the state with one key.
    json state = nullptr;
    for (int i = 0; i < keys; ++i) {
        // ordered_json keeps the fields in the order they are added, where plain json would sort
        // them by name.
        ordered_json cmd = ordered_json::object();
        cmd["op"] = "create_identity";
        cmd["device_id"] = kDevice;
        cmd["prev_state"] = state;
        if (auto st = bare.set_command(cmd.dump()); !st) return fail(st.error());
        auto r = bare.run();
        if (!r) return fail(r.error());
        state = (*r)["state"];
    }
    // The state travels between passes as the agent's base64 text and is decoded once, here.
    // `keys` must be at least 1, since get<std::string>() throws on the initial null; int_list
    // lets only positive counts through.
    return base64::decode(state.get<std::string>());
}

double ms(double us) { return us / 1000.0; }

// Samples come in microseconds and are shown in milliseconds. With the default 40 runs the p99
// column is the slowest one: index 0.99 * 39 + 0.5 is cut to 39, the last.
void print_row(const char* name, const Samples& s) {
    std::printf("  %-44s %9.2f %9.2f %9.2f\n", name, ms(percentile(s.wall_us, 0.5)), ms(percentile(s.wall_us, 0.99)),
                ms(percentile(s.cpu_us, 0.5)));
}

// Works in two parts: first paired runs of the bound call and the bare agent, then the keystore
// steps timed one by one, which show where the added cost comes from. Any failure ends the case
// with false, so no table is printed from partial samples.
bool measure(Env& env, const MlsCase& c) {
    // Set once for all runs, because the bare command does not depend on the account.
    if (auto st = env.rig.bare().set_command(c.command); !st) return false;
    Samples bound, bare;
    std::vector<double> wall_diff, cpu_diff;
    for (int run = 0; run < kWarmupRuns + env.runs; ++run) {
        const std::string acct = "bench#" + std::to_string(run);
        // Each run gets a new namespace, seeded outside the stopwatches. The bound call saves a
        // new state, so reusing one namespace would let later runs start from a different state
        // than the bare agent does.
        if (!env.rig.seed(acct, c.start_state)) return false;
        Samples b, a;
        // Alternate which goes first, so neither always finds the caches warm.
        for (int half = 0; half < 2; ++half) {
            // Run 0 is even, so half 0 is the bound call and half 1 the bare run; in run 1 the
            // comparison flips and the bare run goes first. Each half is thus taken once in every
            // run.
            if ((half == 0) == (run % 2 == 0)) {
                // The agent is a child process, and its CPU time shows up in the children's usage
                // only once it has been waited for, so this scope is needed to count it.
                Stopwatch watch(CpuScope::kProcessAndChildren);
                auto r = host::call_bound(env.rig.app(), c.method, c.bound_args(acct));
                watch.stop(b);
                if (!r) {
                    std::fprintf(stderr, "host_bench: %s: %s\n", c.method.c_str(), r.error().text().c_str());
                    return false;
                }
            } else {
                Stopwatch watch(CpuScope::kProcessAndChildren);
                auto reply = env.rig.bare().run_text();
                watch.stop(a);
                // The reply is interpreted after the clock has stopped, so checking it does not
                // count towards the bare run. The bound call's handling of the reply lies inside
                // its own timing, as part of what the host adds.
                auto r = reply ? BareAgent::result_of(*reply) : Result<json>(fail(reply.error()));
                if (!r) {
                    std::fprintf(stderr, "host_bench: bare run: %s\n", r.error().text().c_str());
                    return false;
                }
            }
        }
        env.rig.forget(acct);
        // Placed after forget() so that warm-up namespaces are removed too. Runs 0 to 2 are
        // dropped, and 40 requested runs make 43 passes.
        if (run < kWarmupRuns) continue;
        // Both `b` and `a` hold exactly one sample here, since each half ran once, hence index 0.
        bound.wall_us.push_back(b.wall_us[0]);
        bound.cpu_us.push_back(b.cpu_us[0]);
        bare.wall_us.push_back(a.wall_us[0]);
        bare.cpu_us.push_back(a.cpu_us[0]);
        // Differences are taken within a run, so load that slows both halves largely cancels out.
        // Their median need not equal the difference of the medians: bound 12, 15, 11 against bare
        // 9, 10, 10 gives differences 3, 5, 1 with median 3, while the medians differ by 2.
        wall_diff.push_back(b.wall_us[0] - a.wall_us[0]);
        cpu_diff.push_back(b.cpu_us[0] - a.cpu_us[0]);
    }

    // The host's own steps, each alone, on a namespace holding the same state.
    Samples key_lookup, load, save, record;
    const std::string acct = "bench#steps";
    if (!env.rig.seed(acct, c.start_state)) return false;
    const ks::IdentityRecord rec{kDevice, "AAEMYmVuY2gtZGV2aWNl", std::string(44, 'A'), 1};
    for (int run = 0; run < env.runs; ++run) {
        // All steps of a pass run under one lock, and each stopwatch starts inside it, so waiting
        // for the lock is in none of the figures. An error returned from the lambda comes out as
        // `st` and ends the case.
        auto st = env.rig.keystore().with_lock([&](ks::Store::Session& s) -> Status {
            Stopwatch w1(CpuScope::kProcessAndChildren);
            auto key = ks::find_seal_key();
            w1.stop(key_lookup);
            // The outer check catches a failed lookup, the inner one a lookup that found no key.
            // The same pattern follows for the loaded state.
            if (!key || !*key) return fail("sealing key lookup failed");
            Stopwatch w2(CpuScope::kProcessAndChildren);
            auto blob = s.load_state(acct);
            w2.stop(load);
            if (!blob || !*blob) return fail("load_state failed");
            Stopwatch w3(CpuScope::kProcessAndChildren);
            // Writes back exactly what was loaded, so the state keeps its content and size over
            // all passes.
            auto saved = s.save_state(acct, **blob);
            w3.stop(save);
            if (!saved) return fail(saved.error());
            // Timed only for a case whose bound call also writes this record; otherwise the sum
            // below would include a step the call does not take.
            if (c.writes_identity_record) {
                Stopwatch w4(CpuScope::kProcessAndChildren);
                auto r = s.save_identity_record(acct, rec);
                w4.stop(record);
                if (!r) return fail(r.error());
            }
            return {};
        });
        if (!st) {
            std::fprintf(stderr, "host_bench: host steps: %s\n", st.error().text().c_str());
            return false;
        }
    }
    env.rig.forget(acct);

    const double bound_wall = percentile(bound.wall_us, 0.5), bare_wall = percentile(bare.wall_us, 0.5);
    const double bound_cpu = percentile(bound.cpu_us, 0.5), bare_cpu = percentile(bare.cpu_us, 0.5);
    std::printf("%s, starting state of %zu bytes (%d runs)\n", c.title.c_str(), c.start_state.size(), env.runs);
    std::printf("  %-44s %9s %9s %9s\n", "milliseconds", "wall p50", "wall p99", "CPU p50");
    print_row("bare agent run (same JSON, no shell)", bare);
    print_row(("bound call " + c.method).c_str(), bound);
    std::printf("  host's added cost: %.2f ms wall, %.2f ms CPU (medians of the per-run differences)\n",
                ms(percentile(wall_diff, 0.5)), ms(percentile(cpu_diff, 0.5)));
    std::printf("  ratio bound/bare of the p50s: %.2f wall, %.2f CPU\n", bound_wall / bare_wall, bound_cpu / bare_cpu);
    std::printf("  the host's steps, each measured alone on the same state (a flush is fsync of the file\n"
                "  before its rename, then of the folder after it; the load looks the key up, the save\n"
                "  under the same lock reuses it):\n");
    print_row("  sealing key lookup (Secret Service, D-Bus)", key_lookup);
    print_row("  load_state: read, unseal", load);
    print_row("  save_state: seal, write, flush, rename", save);
    // The key lookup is left out of the sum because the load already contains one; adding its row
    // would count it twice.
    double steps = percentile(load.wall_us, 0.5) + percentile(save.wall_us, 0.5);
    if (c.writes_identity_record) {
        print_row("  identity record: write, flush, rename", record);
        steps += percentile(record.wall_us, 0.5);
    }
    std::printf("  sum of the steps' wall p50s: %.2f ms; the rest of the added cost is the lock, the runner\n"
                "  (pipes, poll, JSON, base64) and noise\n\n",
                ms(steps));
    return true;
}

MlsCase create_identity_case(Bytes start_state, int keys) {
    ordered_json cmd = ordered_json::object();
    cmd["op"] = "create_identity";
    cmd["device_id"] = kDevice;
    // Must be encoded before start_state is moved into the case below.
    cmd["prev_state"] = base64::encode(start_state);
    return MlsCase{
        "MlsCreateIdentity / create_identity, state with " + std::to_string(keys) + " signature key(s)",
        "MlsCreateIdentity",
        [](const std::string& acct) { return json::array({acct, kDevice}); },
        cmd.dump(),
        std::move(start_state),
        true,
    };
}

// Alice's state in a group with Bob, made through the bound calls; the case
// then encrypts one message in that group.
Result<MlsCase> encrypt_message_case(MlsRig& rig) {
    auto group = test::make_two_member_group(rig.app());
    if (!group) return fail(group.error());
    auto state = rig.load(group->alice);
    if (!state) return fail(state.error());
    // Both namespaces can go once Alice's state has been copied out, because measure() seeds that
    // copy into namespaces of its own. Loading has to come first.
    rig.forget(group->alice);
    rig.forget(group->bob);
    const std::string key = group->alice_key, gid = group->group_id;

    const std::string plaintext = "one chat message of the bench";
    ordered_json cmd = ordered_json::object();
    cmd["op"] = "encrypt_message";
    cmd["signature_public_key"] = key;
    cmd["ciphersuite"] = 1;
    cmd["group_id"] = gid;
    // The agent's command takes the message in base64, while the bound call below is given the
    // plain text.
    cmd["plaintext"] = base64::encode(as_bytes(plaintext));
    cmd["prev_state"] = base64::encode(*state);
    return MlsCase{
        "MlsEncryptMessage / encrypt_message, sender's state in a group of two",
        "MlsEncryptMessage",
        [key, gid, plaintext](const std::string& acct) { return json::array({acct, key, 1, gid, plaintext}); },
        cmd.dump(),
        std::move(*state),
        false,
    };
}

}  // namespace

// Opens one rig and uses it for every case: one create_identity case per entry of key_counts, in
// the given order, then one encrypt_message case. Returns 2 outside the test session and 1 when
// the rig, a starting state or a measurement fails.
int bench_mls(const std::string& agent, int runs, const std::vector<int>& key_counts) {
    if (!inside_test_session()) return 2;
    auto rig = MlsRig::open(agent);
    if (!rig) return 1;
    // Env only refers to the rig, which therefore has to outlive it; both live until the end of
    // this function.
    Env env{*rig, runs};

    const std::string folder = rig->keystore().folder().string();
    std::printf("MLS bound calls against the bare agent run of the same command on the same state.\n"
                "Agent %s. Keystore folder %s (%s; each save is flushed before its rename).\n"
                "Each run seeds a fresh account namespace with the starting state (untimed), then runs the\n"
                "bound call and the bare run (the agent started directly with the identical JSON command),\n"
                "alternating which goes first; %d warm-up runs are dropped. CPU = user + system time of this\n"
                "process and the agent; the keyring daemon's share of the key lookups is not included.\n\n",
                agent.c_str(), folder.c_str(), file_system_name(folder).c_str(), kWarmupRuns);
    for (int keys : key_counts) {
        auto state = state_with_keys(rig->bare(), keys);
        if (!state) {
            std::fprintf(stderr, "host_bench: starting state: %s\n", state.error().text().c_str());
            return 1;
        }
        if (!measure(env, create_identity_case(std::move(*state), keys))) return 1;
    }
    auto encrypt = encrypt_message_case(*rig);
    if (!encrypt) {
        // A group that cannot be set up is reported on stdout as part of the results and leaves
        // the exit status at 0. Only a measurement that fails after that returns 1.
        std::printf("MlsEncryptMessage: not measured, the group could not be set up: %s\n",
                    encrypt.error().text().c_str());
    } else if (!measure(env, *encrypt)) {
        return 1;
    }
    return 0;
}

}  // namespace tv::bench
