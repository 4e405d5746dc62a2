// Catching up after a day away: one account processes a long run of waiting
// messages, one MlsProcessIncoming call after another (each takes the
// keystore lock, loads and unseals the state, runs the agent, seals and
// saves the new state with its flush), against the same messages processed
// by the bare agent alone, its state carried from one run to the next, and
// against the same messages through MlsProcessIncomingBatch in batches of
// the page's size (one lock, load, agent run and flushed save per batch).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_env.hpp"
#include "common/base64.hpp"
#include "host/app/bound_surface.hpp"
#include "mls_rig.hpp"
#include "modes.hpp"
#include "stats.hpp"
#include "support/two_member_group.hpp"

namespace tv::bench {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Waiting {
    std::string group_id;             // base64
    std::vector<std::string> sent;    // plaintexts, in order
    std::vector<std::string> wire;    // their ciphertexts, base64
    Bytes start_state;                // the receiver's state before the first
};

// A chat-sized text that differs from message to message.
std::string text_of(int i) {
    std::string t = "message " + std::to_string(i) + ": ";
    while (t.size() < 160) t += "the quick brown fox jumps over the lazy dog ";
    t.resize(160);
    return t;
}

// Bob and Alice in a group of two, Bob also in `extra_groups` chats of his
// own (so his state weighs like an account's), and `count` messages from
// Alice waiting for him.
Result<Waiting> prepare(MlsRig& rig, int count, int extra_groups) {
    auto g = test::make_two_member_group(rig.app());
    if (!g) return fail(g.error());
    for (int i = 0; i < extra_groups; ++i) {
        const std::string gid = base64::encode(as_bytes("other-chat-" + std::to_string(i)));
        auto r = host::call_bound(rig.app(), "MlsCreateGroup", json::array({g->bob, "bob-laptop", g->bob_key, 1, gid}));
        if (!r) return fail("MlsCreateGroup: " + r.error().text());
    }
    Waiting w;
    w.group_id = g->group_id;
    for (int i = 0; i < count; ++i) {
        w.sent.push_back(text_of(i));
        auto r = host::call_bound(rig.app(), "MlsEncryptMessage",
                                  json::array({g->alice, g->alice_key, 1, g->group_id, w.sent.back()}));
        if (!r) return fail("MlsEncryptMessage: " + r.error().text());
        w.wire.push_back((*r)["ciphertext"]);
        if ((i + 1) % 200 == 0) std::fprintf(stderr, "host_bench: %d of %d messages sent\n", i + 1, count);
    }
    auto state = rig.load(g->bob);
    if (!state) return fail(state.error());
    w.start_state = std::move(*state);
    rig.forget(g->alice);
    rig.forget(g->bob);
    return w;
}

bool shown_right(const json& r, const std::string& expected, const char* who, std::size_t i) {
    if (r.value("kind", "") == "application" && r.value("plaintext", "") == expected) return true;
    std::fprintf(stderr, "host_bench: %s: message %zu came out as %s\n", who, i, r.dump().c_str());
    return false;
}

// All messages through the bound call, in one account namespace.
bool through_host(MlsRig& rig, const Waiting& w, const std::string& acct, Samples& per_message) {
    if (!rig.seed(acct, w.start_state)) return false;
    for (std::size_t i = 0; i < w.wire.size(); ++i) {
        Stopwatch watch(CpuScope::kProcessAndChildren);
        auto r = host::call_bound(rig.app(), "MlsProcessIncoming", json::array({acct, w.group_id, w.wire[i]}));
        watch.stop(per_message);
        if (!r) {
            std::fprintf(stderr, "host_bench: MlsProcessIncoming: %s\n", r.error().text().c_str());
            return false;
        }
        if (!shown_right(*r, w.sent[i], "host", i)) return false;
    }
    rig.forget(acct);
    return true;
}

// All messages through the batch call, `batch` at a time. Each message's
// sample is its batch's time divided among the batch's messages.
bool through_batches(MlsRig& rig, const Waiting& w, const std::string& acct, std::size_t batch, Samples& per_message) {
    if (!rig.seed(acct, w.start_state)) return false;
    for (std::size_t at = 0; at < w.wire.size(); at += batch) {
        const std::size_t n = std::min(batch, w.wire.size() - at);
        json groups = json::array(), messages = json::array();
        for (std::size_t i = at; i < at + n; ++i) {
            groups.push_back(w.group_id);
            messages.push_back(w.wire[i]);
        }
        Samples one;
        Stopwatch watch(CpuScope::kProcessAndChildren);
        auto r = host::call_bound(rig.app(), "MlsProcessIncomingBatch", json::array({acct, groups, messages}));
        watch.stop(one);
        if (!r || r->size() != n) {
            std::fprintf(stderr, "host_bench: MlsProcessIncomingBatch: %s\n", r ? "wrong count" : r.error().text().c_str());
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            per_message.wall_us.push_back(one.wall_us[0] / static_cast<double>(n));
            per_message.cpu_us.push_back(one.cpu_us[0] / static_cast<double>(n));
            if (!shown_right((*r)[i], w.sent[at + i], "host batch", at + i)) return false;
        }
    }
    rig.forget(acct);
    return true;
}

// The same messages through the bare agent; the state each run returns is
// the next run's prev_state. Only the run is timed: writing the command and
// reading the reply are the bench's.
bool bare_agent(MlsRig& rig, const Waiting& w, Samples& per_message) {
    std::string state = base64::encode(w.start_state);
    for (std::size_t i = 0; i < w.wire.size(); ++i) {
        ordered_json cmd = ordered_json::object();
        cmd["op"] = "process_incoming";
        cmd["group_id"] = w.group_id;
        cmd["message"] = w.wire[i];
        cmd["prev_state"] = std::move(state);
        if (auto st = rig.bare().set_command(cmd.dump()); !st) {
            std::fprintf(stderr, "host_bench: %s\n", st.error().text().c_str());
            return false;
        }
        Stopwatch watch(CpuScope::kProcessAndChildren);
        auto reply = rig.bare().run_text();
        watch.stop(per_message);
        auto r = reply ? BareAgent::result_of(*reply) : Result<json>(fail(reply.error()));
        if (!r) {
            std::fprintf(stderr, "host_bench: bare run: %s\n", r.error().text().c_str());
            return false;
        }
        auto text = base64::decode(r->value("plaintext", ""));
        if (!text) return false;
        json shown = {{"kind", r->value("kind", "")}, {"plaintext", std::string(text->begin(), text->end())}};
        if (!shown_right(shown, w.sent[i], "bare agent", i)) return false;
        state = r->value("state", "");
    }
    return true;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

void print_row(const char* name, const Samples& s) {
    const double n = static_cast<double>(s.wall_us.size());
    std::printf("  %-30s %10.1f %10.1f %9.2f %9.2f %9.2f\n", name, n / (sum(s.wall_us) / 1e6),
                n / (sum(s.cpu_us) / 1e6), percentile(s.wall_us, 0.5) / 1e3, percentile(s.wall_us, 0.99) / 1e3,
                percentile(s.cpu_us, 0.5) / 1e3);
}

}  // namespace

int bench_catchup(const std::string& agent, int messages, int rounds, int extra_groups) {
    // The page's batch size, unless TV_BENCH_BATCH names another.
    const char* batch_env = std::getenv("TV_BENCH_BATCH");
    const std::size_t batch = batch_env != nullptr && std::atoi(batch_env) > 0 ? std::size_t(std::atoi(batch_env)) : 100;
    if (!inside_test_session()) return 2;
    auto rig = MlsRig::open(agent);
    if (!rig) return 1;
    auto waiting = prepare(*rig, messages, extra_groups);
    if (!waiting) {
        std::fprintf(stderr, "host_bench: setting up: %s\n", waiting.error().text().c_str());
        return 1;
    }
    const std::string folder = rig->keystore().folder().string();
    std::printf("Catching up: %d messages of %zu bytes waiting in a group of two, processed one after another by\n"
                "one account whose state starts at %zu bytes (the group and %d chats of its own).\n"
                "Host: MlsProcessIncoming through the bound-call table (keystore in %s, %s, each save\n"
                "flushed). Batch: MlsProcessIncomingBatch, %zu messages a call (each message's row is its\n"
                "call's time shared out). Bare: the agent alone, started directly, its state carried from\n"
                "run to run. The three alternate round by round. Messages per second by wall and by CPU time (this\n"
                "process and the agent; the keyring daemon not included), and per message in ms.\n\n",
                messages, waiting->sent.empty() ? 0 : waiting->sent[0].size(), waiting->start_state.size(),
                extra_groups, folder.c_str(), file_system_name(folder).c_str(), batch);
    std::printf("  %-30s %10s %10s %9s %9s %9s\n", "", "msg/s wall", "msg/s CPU", "wall p50", "wall p99", "CPU p50");
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        Samples host, batched, bare;
        for (int third = 0; third < 3; ++third) {
            const std::string acct = "catchup#" + std::to_string(round) + "-" + std::to_string(third);
            bool ok = false;
            switch ((third + round) % 3) {
                case 0: ok = through_host(*rig, *waiting, acct, host); break;
                case 1: ok = through_batches(*rig, *waiting, acct, batch, batched); break;
                default: ok = bare_agent(*rig, *waiting, bare); break;
            }
            if (!ok) return 1;
        }
        std::printf("round %d\n", round + 1);
        print_row("host, MlsProcessIncoming", host);
        print_row("host, batches", batched);
        print_row("bare agent runs", bare);
        std::printf("  batches/single: %.1f times the messages per second (wall), %.1f (CPU)\n",
                    sum(host.wall_us) / sum(batched.wall_us), sum(host.cpu_us) / sum(batched.cpu_us));
        ratios.push_back(sum(host.wall_us) / sum(bare.wall_us));
        std::printf("  host/bare: %.2f wall, %.2f CPU; the host adds %.2f ms per message (wall)\n", ratios.back(),
                    sum(host.cpu_us) / sum(bare.cpu_us),
                    (sum(host.wall_us) - sum(bare.wall_us)) / 1e3 / static_cast<double>(messages));
    }
    std::printf("median host/bare wall ratio over %d rounds: %.2f\n", rounds, percentile(ratios, 0.5));
    return 0;
}

}  // namespace tv::bench
