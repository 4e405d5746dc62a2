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

}  // namespace
