// The group operations through the real program, with a realistic account:
// 20 groups of 10 members and 100 unused key packages in the state, plus a
// 50-member group this device joined. Each operation's wall time is
// reported as a ratio to a bare `version` run of the same program, measured
// as alternating pairs in the same run: the goals are 2 or below for
// encrypt_message and process_incoming of a message, 3 or below for the rest.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent_spawn.hpp"
#include "common/base64.hpp"

namespace {

using nlohmann::json;
using tv::bench::median_ms;
using tv::bench::run_agent;
using tv::bench::time_runs;

// In-process run for building the fixture: faster than spawning.
json call(const json& command) {
    const json env = json::parse(tv::agent::handle_request(command.dump()));
    if (!env.value("ok", false)) {
        std::fprintf(stderr, "setup failed: %s: %s\n", command.value("op", "").c_str(), env.dump().c_str());
        std::exit(1);
    }
    return env.at("result");
}

struct Device {
    std::string id, key, state;

    explicit Device(std::string device_id) : id(std::move(device_id)) {
        const json r = call({{"op", "create_identity"}, {"device_id", id}});
        key = r["signature_public_key"];
        state = r["state"];
    }
    // The command with this device's state, and its key and suite for the
    // operations that take them.
    json with_identity(json c) const {
        const std::string op = c["op"];
        if (op != "join_group" && op != "process_incoming") {
            c["signature_public_key"] = key;
            c["ciphersuite"] = 1;
        }
        c["prev_state"] = state;
        return c;
    }
    json run(json c) {
        json r = call(with_identity(std::move(c)));
        if (r.contains("state")) state = r["state"];
        return r;
    }
    std::vector<std::string> key_packages(unsigned n) {
        const json r = run({{"op", "generate_key_packages"}, {"device_id", id}, {"count", n}, {"last_resort", false}});
        std::vector<std::string> out;
        for (const auto& kp : r["key_packages"]) out.push_back(kp["key_package"]);
        return out;
    }
};

std::string group_id(int i) { return tv::base64::encode(tv::to_bytes("group-" + std::to_string(i))); }

std::string timed_command(const Device& d, json c) { return d.with_identity(std::move(c)).dump(); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;

    std::fprintf(stderr, "building the account...\n");
    Device me("me");
    std::vector<Device> friends;
    for (int i = 0; i < 9; ++i) friends.emplace_back("friend-" + std::to_string(i));
    for (int g = 0; g < 20; ++g) {
        me.run({{"op", "create_group"}, {"device_id", me.id}, {"group_id", group_id(g)}});
        std::vector<std::string> kps;
        for (auto& f : friends) kps.push_back(f.key_packages(1)[0]);
        me.run({{"op", "add_members"}, {"group_id", group_id(g)}, {"key_packages", kps}});
    }

    // A 50-member group another member runs, which this device joined.
    Device owner("owner");
    const std::string big = tv::base64::encode(tv::to_bytes("big-group"));
    owner.run({{"op", "create_group"}, {"device_id", owner.id}, {"group_id", big}});
    std::vector<std::string> kps = me.key_packages(1);
    for (int i = 0; i < 48; ++i) kps.push_back(Device("member-" + std::to_string(i)).key_packages(1)[0]);
    const json added = owner.run({{"op", "add_members"}, {"group_id", big}, {"key_packages", kps}});
    me.run({{"op", "join_group"}, {"welcome", added["welcome"]}});
    me.key_packages(100);

    // What arrives for this device in the big group: a 1 KiB message and a
    // commit adding one member.
    const std::string kib = tv::base64::encode(tv::Bytes(1024, 0x61));
    const std::string message =
        call(owner.with_identity({{"op", "encrypt_message"}, {"group_id", big}, {"plaintext", kib}}))["ciphertext"];
    const std::string newcomer = Device("newcomer").key_packages(1)[0];
    const std::string commit =
        call(owner.with_identity({{"op", "add_members"}, {"group_id", big}, {"key_packages", {newcomer}}}))["commit"];
    const std::string another = Device("another").key_packages(1)[0];

    struct Op {
        const char* name;
        std::string command;
    };
    const std::vector<Op> ops = {
        {"generate_key_packages (10)",
         timed_command(me, {{"op", "generate_key_packages"}, {"device_id", me.id}, {"count", 10}, {"last_resort", false}})},
        {"create_group", timed_command(me, {{"op", "create_group"}, {"device_id", me.id}, {"group_id", group_id(99)}})},
        {"add_members (1, to 50 members)",
         timed_command(me, {{"op", "add_members"}, {"group_id", big}, {"key_packages", {another}}})},
        {"process_incoming (that kind of commit)",
         json{{"op", "process_incoming"}, {"group_id", big}, {"message", commit}, {"prev_state", me.state}}.dump()},
        {"encrypt_message (1 KiB)",
         timed_command(me, {{"op", "encrypt_message"}, {"group_id", big}, {"plaintext", kib}})},
        {"process_incoming (1 KiB message)",
         json{{"op", "process_incoming"}, {"group_id", big}, {"message", message}, {"prev_state", me.state}}.dump()},
    };
    // TV_BENCH_DUMP=<folder> keeps each command in <folder>/<n>.json for
    // profiling one run on its own (perf stat ... sealwright < n.json).
    if (const char* dump = std::getenv("TV_BENCH_DUMP")) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const std::string path = std::string(dump) + "/" + std::to_string(i) + ".json";
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(ops[i].command.data(), 1, ops[i].command.size(), f);
                std::fclose(f);
            }
        }
    }
    for (const auto& op : ops) {
        if (run_agent(op.command).find("\"ok\":true") == std::string::npos) {
            std::fprintf(stderr, "%s failed: %s\n", op.name, run_agent(op.command).c_str());
            return 1;
        }
    }

    const auto state_bytes = tv::base64::decode(me.state);
    std::printf("account state: %zu bytes (%zu as base64 in a command), %d runs per figure, medians\n",
                state_bytes ? state_bytes->size() : 0, me.state.size(), runs);
    // Alternating pairs (operation, bare run, operation, ...): each ratio
    // is the median over pairs of the operation's time over the bare run's
    // next to it, so load on the machine cancels out.
    const std::string bare = "{\"op\":\"version\"}";
    std::vector<double> all_bare;
    for (const auto& op : ops) {
        std::vector<double> op_ms, bare_ms, ratios;
        for (int i = 0; i < runs; ++i) {
            op_ms.push_back(time_runs(1, [&] { run_agent(op.command); })[0]);
            bare_ms.push_back(time_runs(1, [&] { run_agent(bare); })[0]);
            ratios.push_back(op_ms.back() / bare_ms.back());
        }
        all_bare.insert(all_bare.end(), bare_ms.begin(), bare_ms.end());
        std::printf("%-40s %8.2f ms  bare %6.2f ms  ratio %5.2f\n", op.name, median_ms(op_ms), median_ms(bare_ms),
                    median_ms(ratios));
    }
    std::printf("%-40s %8.2f ms\n", "version (bare run, all pairs)", median_ms(all_bare));
    return 0;
}
