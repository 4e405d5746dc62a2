// The MLS methods as the page reaches them: instance scoping, the order in
// which errors arise, state threading through the keystore and the
// fault-injection points. Fake agents (tests/host/app/fake-agents) stand in
// where the answer must be fixed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "support/scripted_shell.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tv::host::App;
using tv::host::call_bound;

namespace {

// The build passes in the directory as TV_FAKE_AGENT_DIR. Tests append "/fail" or "/incoming" to
// choose an agent program.
const std::string kFakeDir = TV_FAKE_AGENT_DIR;

// The fixture gives a test its own directory tree and points the XDG variables at it, so the app,
// the driver process and the helpers that open the keystore directly meet in the same files. It
// holds no App: a test makes its own and picks the agent through start().
class AppMls : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tv-appmls-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
        config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
        // std::nullopt stands for no value: a crash point set in the environment of the test run
        // must not end the test process itself.
        crash_.emplace("TESSIVANE_MLS_CRASH", std::nullopt);
    }
    // Runs after the test body, so its local App objects are already gone when the tree is
    // deleted. The environment overrides are members and last until the fixture is destroyed.
    void TearDown() override { fs::remove_all(root_); }

    // Starts `app` with a probe outcome that names `agent` (empty: unavailable).
    void start(App& app, const std::string& agent, const std::string& probe_error = "") {
        tv::host::StartupSteps steps;
        // Replaces just the probe; the other steps keep their defaults. The strings are captured
        // by value, so the step does not depend on the caller's arguments staying alive.
        steps.probe_sidecar = [agent, probe_error] {
            tv::host::SidecarStatus s;
            s.available = !agent.empty();
            s.path = agent;
            s.error = probe_error;
            return s;
        };
        app.startup(shell_, steps);
    }
    // Runs a call that has to fail and hands back its text. Because it returns a value it can use
    // EXPECT but not ASSERT; on an unexpected success it returns "", so the caller's comparison
    // fails as well.
    std::string error_of(App& app, const char* method, json args) {
        auto r = call_bound(app, method, args);
        EXPECT_FALSE(r.has_value()) << method << " succeeded: " << (r ? r->dump() : "");
        return r ? "" : r.error().text();
    }
    // Reads through a Store of its own and not through the App, so it sees what was really
    // written. `host` is the bare host with its port, such as "chat.example:8443", not the URL. A
    // failed load is reported by the EXPECT; an account with no state comes back as an empty
    // optional.
    std::optional<tv::Bytes> stored_state(const std::string& host, const std::string& acct) {
        auto store = tv::host::keystore::Store::open(host);
        EXPECT_TRUE(store.has_value());
        auto state = (*store)->with_lock([&](auto& s) { return s.load_state(acct); });
        EXPECT_TRUE(state.has_value());
        return *state;
    }
    void put_state(const std::string& host, const std::string& acct, std::string_view blob) {
        auto store = tv::host::keystore::Store::open(host);
        ASSERT_TRUE(store.has_value());
        auto st = (*store)->with_lock([&](auto& s) { return s.save_state(acct, tv::as_bytes(blob)); });
        ASSERT_TRUE(st.has_value()) << st.error().text();
    }

    fs::path root_;
    // Optional because their values depend on root_, which is known once SetUp has made the
    // directory.
    std::optional<tv::test::ScopedEnv> cache_, config_, crash_;
    tv::host::testing::ScriptedShell shell_;
};

// Works by removing one cause at a time: blank account, no instance, no sidecar, bad base64, and
// last a failure of the agent itself. The error then showing is the next check in line, so moving
// a check in the service breaks a comparison here.
TEST_F(AppMls, ErrorsArriveInTheirFixedOrder) {
    // "-" and "_" are outside the standard base64 alphabet. The same arguments first give the
    // sidecar error and later the field error, which shows that the sidecar is checked before the
    // key is decoded.
    const json create_group_bad_key = json::array({"acct", "dev", "ab-_", 1, "AQI="});
    {
        App app;
        start(app, "");
        // Neither an instance nor a sidecar is set up yet, so this text proves the account check
        // comes first. Three spaces count as no account.
        EXPECT_EQ(error_of(app, "MlsCreateIdentity", json::array({"   ", "dev"})), "mls: account namespace required");
        EXPECT_EQ(error_of(app, "MlsCreateIdentity", json::array({"acct", "dev"})), "instance host not set");
        EXPECT_EQ(error_of(app, "MlsGetStoredIdentity", json::array({"acct"})), "instance host not set");
        ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example").has_value());
        // The probe gave no error text, so the message ends right after the colon and space.
        EXPECT_EQ(error_of(app, "MlsCreateGroup", create_group_bad_key), "mls: sidecar unavailable: ");
    }
    {
        App app;
        start(app, "", "sealwright sidecar not found: x");
        ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example").has_value());
        EXPECT_EQ(error_of(app, "MlsHasGroup", json::array({"acct", "AQI="})),
                  "mls: sidecar unavailable: sealwright sidecar not found: x");
    }
    App app;
    start(app, kFakeDir + "/fail");
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example").has_value());
    EXPECT_TRUE(error_of(app, "MlsCreateGroup", create_group_bad_key)
                    .starts_with("mls: field signature_public_key: invalid base64: "));
    // The index counts from zero: two good packages pass, and "AQ", which lacks its padding, is
    // number 2.
    EXPECT_TRUE(error_of(app, "MlsAddMembers", json::array({"acct", "AQI=", 1, "AQI=", json::array({"AQ==", "AQ==", "AQ"})}))
                    .starts_with("mls: field key_packages[2]: invalid base64: "));
    // The local list is valid, so the error comes from the remote one, whose index starts again at
    // 0.
    EXPECT_TRUE(error_of(app, "MlsSafetyNumber", json::array({json::array({"AQ=="}), json::array({"A_=="})}))
                    .starts_with("mls: field remote_keys[0]: invalid base64: "));
    // Line breaks inside page base64 are ignored: this reaches the agent.
    put_state("chat.example", "acct", "old");
    // An error from the agent carries the operation's name, "create group", where a bad argument
    // names its field. The state saved just before gives the next check something that could have
    // been overwritten.
    EXPECT_EQ(error_of(app, "MlsCreateGroup", json::array({"acct", "dev", "AQ\r\nI=", 1, "AQI="})),
              "mls: create group: sealwright: mls operation failed: nope");
    EXPECT_EQ(tv::to_string(*stored_state("chat.example", "acct")), "old");  // a failed run saves nothing
}

TEST_F(AppMls, ConfigureInstanceScopesKeystoreAndMediaBase) {
    App app;
    start(app, "");
    EXPECT_EQ(app.mls().media_base().error().text(), "media: instance not configured");
    // Order matters, as a refused URL is checked against the base accepted before it. One trailing
    // slash is dropped, not all: "/api//" becomes "/api/".
    const struct {
        const char* url;
        const char* media_base;  // nullptr: refused, previous kept
    } cases[] = {
        {"https://chat.example:8443/", "https://chat.example:8443"},
        {"https://chat.example:8443/api//", "https://chat.example:8443/api/"},
        {"chat.example", nullptr},
        {"", nullptr},
        {"https:///nohost", nullptr},
        {"https://other.example/x", "https://other.example/x"},
    };
    std::string expected_base;
    for (const auto& c : cases) {
        auto st = app.mls().ConfigureInstance(c.url);
        if (c.media_base == nullptr) {
            ASSERT_FALSE(st.has_value()) << c.url;
            EXPECT_EQ(st.error().text(), "mls: configure instance: invalid base url " + tv::quote(c.url));
        } else {
            ASSERT_TRUE(st.has_value()) << c.url << ": " << st.error().text();
            expected_base = c.media_base;
        }
        EXPECT_EQ(app.mls().media_base().value(), expected_base) << c.url;
    }
    // The directory is named after host and port, with "_" in place of the colon. The URL's path
    // plays no part: "/api//" and "/x" leave no trace in the names.
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "Tessivane" / "chat.example_8443"));
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "Tessivane" / "other.example"));
}

TEST_F(AppMls, ProcessIncomingGivesPlaintextOnlyForApplicationMessages) {
    const struct {
        const char* kind;
        // Raw JSON, quotes included, so that an empty string and null stay distinct: "" gives an
        // empty plaintext, null leaves the field out. A commit drops the plaintext even when the
        // agent supplies one.
        const char* plaintext_json;
        const char* sender;
        json want;
    } cases[] = {
        {"application", "\"aGk=\"", "dev-a", json{{"kind", "application"}, {"plaintext", "hi"}, {"epoch", 7}, {"sender", "dev-a"}}},
        {"application", "\"\"", "", json{{"kind", "application"}, {"plaintext", ""}, {"epoch", 7}, {"sender", ""}}},
        {"application", "null", "dev-b", json{{"kind", "application"}, {"epoch", 7}, {"sender", "dev-b"}}},
        {"commit", "\"aGk=\"", "dev-c", json{{"kind", "commit"}, {"epoch", 7}, {"sender", "dev-c"}}},
        {"proposal", "null", "dev-d", json{{"kind", "proposal"}, {"epoch", 7}, {"sender", "dev-d"}}},
    };
    App app;
    start(app, kFakeDir + "/incoming");
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example").has_value());
    int n = 0;
    for (const auto& c : cases) {
        // Set after startup and changed between calls on one App, so the agent has to see the
        // environment as it stands at the call.
        tv::test::ScopedEnv kind("FAKE_KIND", c.kind);
        tv::test::ScopedEnv plaintext("FAKE_PLAINTEXT", c.plaintext_json);
        tv::test::ScopedEnv sender("FAKE_SENDER", c.sender);
        // A message of its own each: the same one again would get the first result.
        const std::string message = tv::base64::encode(tv::to_bytes("message " + std::to_string(n++)));
        auto r = call_bound(app, "MlsProcessIncoming", json::array({"acct", "AQI=", message}));
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, c.want) << c.kind << " " << c.plaintext_json;
    }
    // No state was put in beforehand, so this also covers an account's first save.
    EXPECT_EQ(tv::to_string(*stored_state("chat.example", "acct")), "new");
}

// The calls run in a separate driver process, because reaching a crash point ends the process. The
// test then opens the keystore the driver left behind.
TEST_F(AppMls, CrashPointsLeaveOldOrNewStateNeverTorn) {
    const struct {
        const char* crash;
        int exit_status;
        const char* state_after;
    } cases[] = {
        {"process_incoming:before_save", 1, "old"},
        {"process_incoming:after_save", 1, "new"},
        {"process_incoming:elsewhere", 0, "new"},
    };
    for (const auto& c : cases) {
        // The reset matters most for the last case: the one before it leaves "new", and without
        // "old" put back the last would pass even if its run saved nothing.
        put_state("chat.example", "acct", "old");
        // A message of its own per case, so no case finds an earlier one's result.
        const std::string message = tv::base64::encode(tv::to_bytes(c.crash));
        // The crash variable is set for this one command. The XDG variables are inherited, so the
        // driver writes to the same keystore that stored_state reads.
        const std::string cmd = std::string("TESSIVANE_MLS_CRASH=") + c.crash + " " + TV_MLS_DRIVER + " " + kFakeDir +
                                "/incoming https://chat.example acct AQI= " + message + " >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so this has to be checked first.
        ASSERT_TRUE(WIFEXITED(rc)) << c.crash;
        EXPECT_EQ(WEXITSTATUS(rc), c.exit_status) << c.crash;
        EXPECT_EQ(tv::to_string(*stored_state("chat.example", "acct")), c.state_after) << c.crash;
    }
}

TEST_F(AppMls, IdentityThroughTheRealAgentIsStoredPerNamespace) {
    App app;
    start(app, TV_SEALWRIGHT);
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example:8443/").has_value());
    auto none = call_bound(app, "MlsGetStoredIdentity", json::array({"chat.example#u1"}));
    ASSERT_TRUE(none.has_value()) << none.error().text();
    // No identity yet is a successful null, unlike the error given when no instance is set.
    EXPECT_TRUE(none->is_null());

    auto made = call_bound(app, "MlsCreateIdentity", json::array({"chat.example#u1", "device-1"}));
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ((*made)["ciphersuite"], 1);
    // Credential: basic type, then the device id behind its one-byte length.
    EXPECT_EQ((*made)["credential"], "AAEIZGV2aWNlLTE=");
    auto stored = call_bound(app, "MlsGetStoredIdentity", json::array({"chat.example#u1"}));
    ASSERT_TRUE(stored.has_value()) << stored.error().text();
    // Compares the whole object, so an added or missing field fails too.
    EXPECT_EQ(*stored, (json{{"deviceId", "device-1"},
                             {"credential", (*made)["credential"]},
                             {"signaturePublicKey", (*made)["signaturePublicKey"]},
                             {"ciphersuite", 1}}));
    // Another namespace of the same instance has nothing yet.
    EXPECT_TRUE(call_bound(app, "MlsGetStoredIdentity", json::array({"chat.example#u2"}))->is_null());
    // The agent's blob comes back whole, and on disk it is sealed: no state
    // file begins with the plain blob's "[".
    auto state = stored_state("chat.example:8443", "chat.example#u1");
    ASSERT_TRUE(state.has_value());
    ASSERT_FALSE(state->empty());
    EXPECT_EQ((*state)[0], '[');
    int state_files = 0;
    for (const auto& e : fs::directory_iterator(root_ / "config" / "Tessivane" / "chat.example_8443")) {
        if (!e.path().filename().string().starts_with("keystore")) continue;
        ++state_files;
        std::ifstream in(e.path(), std::ios::binary);
        EXPECT_NE(in.get(), '[') << e.path();
    }
    // Guards the loop above, which would pass if it matched no file. It also shows that asking
    // about the second account created no file for it.
    EXPECT_EQ(state_files, 1);
}

TEST_F(AppMls, SafetyNumberNeedsNoInstance) {
    App app;
    start(app, TV_SEALWRIGHT);
    // The second call swaps the two sides and also reverses the two-key list, so equal results
    // show that neither side nor key order matters. No ConfigureInstance comes first, and none is
    // needed.
    auto ab = call_bound(app, "MlsSafetyNumber", json::array({json::array({"AQID"}), json::array({"BAUG", "BwgJ"})}));
    auto ba = call_bound(app, "MlsSafetyNumber", json::array({json::array({"BwgJ", "BAUG"}), json::array({"AQID"})}));
    ASSERT_TRUE(ab.has_value()) << ab.error().text();
    ASSERT_TRUE(ba.has_value()) << ba.error().text();
    EXPECT_EQ(*ab, *ba);
    EXPECT_EQ((*ab)["digits"].get<std::string>().size(), 60u);
}

}  // namespace
