// Asking again for an MLS step that has already used up its keys (a Welcome
// joined, a message processed): the host answers with the first result,
// kept with the state it produced, through the real agent.
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/mls/keystore/names.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "host/features/mls/mls_service.hpp"
#include "support/env.hpp"
#include "support/real_agent_app.hpp"
#include "support/scripted_shell.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

class AppMlsReplay : public ::testing::Test {
protected:
    void SetUp() override {
        tv::test::require_test_session();
        ASSERT_TRUE(tv::test::start_with_agent(app_, shell_, TV_SEALWRIGHT, "https://chat.example"));
    }
    void TearDown() override { app_.shutdown(); }

    json must(const char* method, const json& args) {
        auto r = tv::host::call_bound(app_, method, args);
        EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().text());
        return r ? *r : json();
    }
    std::string file_of(const std::string& acct) {
        return tv::test::slurp(tmp_.path() / "config" / "Tessivane" / "chat.example" /
                               tv::host::keystore::keystore_file_name(acct));
    }
    // A device: its identity key and one key package.
    std::pair<std::string, std::string> device(const std::string& acct, const std::string& device_id) {
        const std::string key = must("MlsCreateIdentity", json::array({acct, device_id}))["signaturePublicKey"];
        const json kps = must("MlsGenerateKeyPackages", json::array({acct, device_id, key, 1, 1, false}));
        return {key, kps.empty() ? "" : kps[0]["keyPackage"].get<std::string>()};
    }

    tv::test::TempDir tmp_;
    tv::test::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()};
    tv::test::ScopedEnv cache_{"XDG_CACHE_HOME", (tmp_.path() / "cache").string()};
    tv::test::ScopedEnv crash_{"TESSIVANE_MLS_CRASH", std::nullopt};
    tv::host::testing::ScriptedShell shell_;
    tv::host::App app_;
};

TEST_F(AppMlsReplay, AJoinedWelcomeAndAProcessedCommitGiveTheirFirstResultAgain) {
    const std::string alice = "chat.example#alice", bob = "chat.example#bob", carol = "chat.example#carol";
    const auto [alice_key, alice_kp] = device(alice, "alice-phone");
    const auto [bob_key, bob_kp] = device(bob, "bob-laptop");
    const auto [carol_key, carol_kp] = device(carol, "carol-tablet");
    const std::string group = must("MlsCreateGroup", json::array({alice, "alice-phone", alice_key, 1, "Z3JvdXA="}))["groupId"];
    const json added = must("MlsAddMembers", json::array({alice, alice_key, 1, group, json::array({bob_kp})}));

    const json joined = must("MlsJoinGroup", json::array({bob, added["welcome"], bob_key}));
    EXPECT_EQ(joined["groupId"], group);
    const std::string after_join = file_of(bob);
    // The key package's keys are gone; the same Welcome still answers, as before.
    EXPECT_EQ(must("MlsJoinGroup", json::array({bob, added["welcome"], bob_key})), joined);
    EXPECT_EQ(file_of(bob), after_join) << "the replay ran the agent and saved again";
    // A Welcome of other bytes is not taken for it.
    tv::Bytes other = tv::base64::decode(added["welcome"].get<std::string>()).value();
    other.back() ^= 1;
    EXPECT_FALSE(tv::host::call_bound(app_, "MlsJoinGroup", json::array({bob, tv::base64::encode(other), bob_key})));

    // Alice adds Carol; Bob learns who made the commit, once and again.
    const json add_carol = must("MlsAddMembers", json::array({alice, alice_key, 1, group, json::array({carol_kp})}));
    const json commit = must("MlsProcessIncoming", json::array({bob, group, add_carol["commit"]}));
    EXPECT_EQ(commit, (json{{"kind", "commit"}, {"epoch", 2}, {"sender", "alice-phone"}}));
    EXPECT_EQ(must("MlsProcessIncoming", json::array({bob, group, add_carol["commit"]})), commit);
    // The same bytes named under another group are another input.
    EXPECT_FALSE(tv::host::call_bound(app_, "MlsProcessIncoming", json::array({bob, "b3RoZXI=", add_carol["commit"]})));

    // Every kept result travels on with later saves: Bob and Carol talk.
    must("MlsJoinGroup", json::array({carol, add_carol["welcome"], carol_key}));
    const json sent = must("MlsEncryptMessage", json::array({carol, carol_key, 1, group, "hello"}));
    const json got = must("MlsProcessIncoming", json::array({bob, group, sent["ciphertext"]}));
    EXPECT_EQ(got, (json{{"kind", "application"}, {"plaintext", "hello"}, {"epoch", 2}, {"sender", "carol-tablet"}}));
    EXPECT_EQ(must("MlsJoinGroup", json::array({bob, added["welcome"], bob_key})), joined);
    EXPECT_EQ(must("MlsProcessIncoming", json::array({bob, group, add_carol["commit"]})), commit);
}

// A batch: one agent run and one save for messages of several kinds, each
// with its own result; what succeeded is kept, alone or in a later batch the
// same message gives its first result, and what failed changed nothing.
TEST_F(AppMlsReplay, ABatchKeepsEachResultAndUndoesEachFailure) {
    const std::string alice = "chat.example#alice", bob = "chat.example#bob", carol = "chat.example#carol";
    const auto [alice_key, alice_kp] = device(alice, "alice-phone");
    const auto [bob_key, bob_kp] = device(bob, "bob-laptop");
    const auto [carol_key, carol_kp] = device(carol, "carol-tablet");
    const std::string group = must("MlsCreateGroup", json::array({alice, "alice-phone", alice_key, 1, "Z3JvdXA="}))["groupId"];
    const json added = must("MlsAddMembers", json::array({alice, alice_key, 1, group, json::array({bob_kp})}));
    must("MlsJoinGroup", json::array({bob, added["welcome"], bob_key}));
    auto send = [&](const std::string& text) -> std::string {
        return must("MlsEncryptMessage", json::array({alice, alice_key, 1, group, text}))["ciphertext"];
    };
    auto batch = [&](const std::vector<std::string>& messages) {
        return must("MlsProcessIncomingBatch", json::array({bob, std::vector<std::string>(messages.size(), group), messages}));
    };
    const json app1 = {{"ok", true}, {"kind", "application"}, {"plaintext", "one"}, {"epoch", 1}, {"sender", "alice-phone"}};

    const std::string one = send("one");
    const json add_carol = must("MlsAddMembers", json::array({alice, alice_key, 1, group, json::array({carol_kp})}));
    const std::string two = send("two");
    // Before its commit, the message of the next epoch fails, and leaves nothing behind.
    const std::string before = file_of(bob);
    const json early = batch({two, "AAEC"});
    EXPECT_EQ(early[0]["ok"], false);
    EXPECT_EQ(early[1]["ok"], false);
    EXPECT_EQ(early[1]["error"].get<std::string>().rfind("mls: process incoming: sealwright: malformed mls message", 0), 0u)
        << early[1];
    EXPECT_EQ(file_of(bob), before) << "nothing succeeded, yet the state was saved";

    // A bad message and a copy in the middle, the commit before the message that needs it.
    const json got = batch({one, "AAEC", one, add_carol["commit"].get<std::string>(), two});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], app1);
    EXPECT_EQ(got[1]["ok"], false);
    EXPECT_EQ(got[2], app1);
    EXPECT_EQ(got[3], (json{{"ok", true}, {"kind", "commit"}, {"epoch", 2}, {"sender", "alice-phone"}}));
    EXPECT_EQ(got[4]["plaintext"], "two");
    EXPECT_EQ(got[4]["epoch"], 2);

    // Asked again, alone or among new messages: the first results.
    const std::string after = file_of(bob);
    EXPECT_EQ(batch({one, add_carol["commit"].get<std::string>(), two}), (json{got[0], got[3], got[4]}));
    EXPECT_EQ(file_of(bob), after) << "a batch answered from the journal ran the agent and saved again";
    EXPECT_EQ(must("MlsProcessIncoming", json::array({bob, group, add_carol["commit"]})),
              (json{{"kind", "commit"}, {"epoch", 2}, {"sender", "alice-phone"}}));
    const std::string three = send("three");
    const json mixed = batch({two, three});
    EXPECT_EQ(mixed[0], got[4]);
    EXPECT_EQ(mixed[1]["plaintext"], "three");
    // A message taken alone first is known to a batch too.
    const std::string four = send("four");
    const json alone = must("MlsProcessIncoming", json::array({bob, group, four}));
    EXPECT_EQ(batch({four})[0]["plaintext"], alone["plaintext"]);
    // Lists of two lengths are refused before anything runs.
    EXPECT_FALSE(tv::host::call_bound(app_, "MlsProcessIncomingBatch", json::array({bob, json::array({group}), json::array()})));
}

}  // namespace
