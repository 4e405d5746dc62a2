// Many MLS bound calls at once on one App, through the real agent. Each call
// runs on its own thread as page calls do; the keystore lock must make them
// one load-run-save step at a time, or two encryptions would start from the
// same state, reuse a ratchet generation, and the receiver would refuse one.
// The same must hold however often the page switches instances meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/features/mls/keystore/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"
#include "support/scripted_shell.hpp"
#include "support/two_member_group.hpp"

namespace {

using nlohmann::json;
using tv::host::call_bound;

class AppMlsConcurrency : public ::testing::Test {
protected:
    AppMlsConcurrency()
        : config_("XDG_CONFIG_HOME", (tmp_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (tmp_.path() / "cache").string()) {}
    void start(tv::host::App& app, const std::string& agent = TV_SEALWRIGHT, tv::host::mls::FaultPoint points = {}) {
        tv::host::StartupSteps steps;
        steps.probe_sidecar = [agent] {
            tv::host::SidecarStatus s;
            s.available = true;
            s.path = agent;
            return s;
        };
        steps.mls_fault_point = std::move(points);
        app.startup(shell_, steps);
    }

    tv::test::TempDir tmp_;
    tv::test::ScopedEnv config_;
    tv::test::ScopedEnv cache_;
    tv::host::testing::ScriptedShell shell_;
};

TEST_F(AppMlsConcurrency, ThirtyTwoCallsOnOneGroupLeaveAUsableState) {
    tv::test::require_test_session();
    tv::host::App app;
    start(app);
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example"));
    auto group = tv::test::make_two_member_group(app);
    ASSERT_TRUE(group) << group.error().text();
    const auto& g = *group;

    // 24 encryptions by Alice, mixed with reads of the group that save nothing.
    constexpr int kCalls = 32;
    struct Outcome {
        std::string plaintext;   // for encryptions
        tv::Result<json> result = tv::fail("not run");
        int finished = -1;       // order in which the calls returned
    };
    std::vector<Outcome> out(kCalls);
    std::atomic<int> finished{0};
    std::latch go(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            Outcome& o = out[static_cast<std::size_t>(i)];
            if (i % 4 != 3) {
                o.plaintext = "message " + std::to_string(i) + " from Alice";
                o.result = call_bound(app, "MlsEncryptMessage", json::array({g.alice, g.alice_key, 1, g.group_id, o.plaintext}));
            } else if (i % 8 == 3) {
                o.result = call_bound(app, "MlsGroupEpoch", json::array({g.alice, g.group_id}));
            } else {
                o.result = call_bound(app, "MlsHasGroup", json::array({g.bob, g.group_id}));
            }
            o.finished = finished.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();

    // Nothing else touches the keystore, so no call has a reason to fail.
    std::vector<const Outcome*> ciphertexts;
    for (int i = 0; i < kCalls; ++i) {
        const Outcome& o = out[static_cast<std::size_t>(i)];
        ASSERT_TRUE(o.result) << "call " << i << ": " << o.result.error().text();
        if (!o.plaintext.empty()) {
            EXPECT_EQ((*o.result)["epoch"], g.epoch) << "call " << i;
            ciphertexts.push_back(&o);
        } else if (i % 8 == 3) {
            EXPECT_EQ(*o.result, json(g.epoch)) << "call " << i;
        } else {
            EXPECT_EQ(*o.result, json(true)) << "call " << i;
        }
    }

    // Bob reads every message, roughly in the order Alice sent them (the
    // order the calls returned in), each under its own ratchet generation.
    std::sort(ciphertexts.begin(), ciphertexts.end(),
              [](const Outcome* a, const Outcome* b) { return a->finished < b->finished; });
    for (const Outcome* o : ciphertexts) {
        auto r = call_bound(app, "MlsProcessIncoming", json::array({g.bob, g.group_id, (*o->result)["ciphertext"]}));
        ASSERT_TRUE(r) << o->plaintext << ": " << r.error().text();
        EXPECT_EQ((*r)["kind"], "application");
        EXPECT_EQ((*r)["plaintext"], o->plaintext);
    }

    // The state that the calls left behind still works both ways.
    auto epoch = call_bound(app, "MlsGroupEpoch", json::array({g.alice, g.group_id}));
    ASSERT_TRUE(epoch) << epoch.error().text();
    EXPECT_EQ(*epoch, json(g.epoch));
    for (const auto& [from, key, to] : {std::tuple{g.alice, g.alice_key, g.bob}, std::tuple{g.bob, g.bob_key, g.alice}}) {
        auto sent = call_bound(app, "MlsEncryptMessage", json::array({from, key, 1, g.group_id, "after the rush"}));
        ASSERT_TRUE(sent) << from << ": " << sent.error().text();
        auto read = call_bound(app, "MlsProcessIncoming", json::array({to, g.group_id, (*sent)["ciphertext"]}));
        ASSERT_TRUE(read) << to << ": " << read.error().text();
        EXPECT_EQ((*read)["plaintext"], "after the rush");
    }
}

// A run of one account on instance X is between its agent run and its save
// when the page switches to Y and back to X and starts another run of that
// account. Switching back must find X's keystore lock, still held: a fresh
// lock would let the second run load the state the first is about to
// replace, and one of the two saves would be lost. The second run is tried
// twice: on the thread of the first (where a shared lock refuses it at once
// instead of deadlocking) and on a thread of its own (which must wait).
TEST_F(AppMlsConcurrency, SwitchingInstancesAwayAndBackKeepsRunsOfAnAccountApart) {
    tv::test::require_test_session();
    const json args = json::array({"chat.example#alice", "AQI=", "AwQ="});
    std::mutex mu;
    int in_save = 0;       // runs between their "before_save" and "after_save"
    int most_in_save = 0;  // the most there ever were at once
    bool switched = false;
    tv::Result<json> nested = tv::fail("not run");
    tv::Result<json> other = tv::fail("not run");
    std::thread other_thread;
    tv::host::App app;
    start(app, std::string(TV_FAKE_AGENT_DIR) + "/incoming", [&](std::string_view, std::string_view point) {
        std::unique_lock lock(mu);
        if (point == "after_save") {
            --in_save;
            return;
        }
        most_in_save = std::max(most_in_save, ++in_save);
        if (std::exchange(switched, true)) return;
        lock.unlock();
        ASSERT_TRUE(app.mls().ConfigureInstance("https://other.example"));
        ASSERT_TRUE(app.mls().MlsSetInstanceHost("chat.example"));
        nested = call_bound(app, "MlsProcessIncoming", args);
        other_thread = std::thread([&] { other = call_bound(app, "MlsProcessIncoming", args); });
    });
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example"));

    auto first = call_bound(app, "MlsProcessIncoming", args);
    ASSERT_TRUE(switched);
    other_thread.join();
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_FALSE(nested) << "a second run entered while the first held the account's state";
    EXPECT_EQ(nested.error().text(), std::string(tv::host::keystore::kLockHeld.text));
    ASSERT_TRUE(other) << other.error().text();
    EXPECT_EQ(most_in_save, 1);
}

}  // namespace
