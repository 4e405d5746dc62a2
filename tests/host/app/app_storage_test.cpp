// The storage methods as the page reaches them: through the bound-call table,
// on a store opened by start-up, with the real keyring of the test session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/app/bound_surface.hpp"
#include "host/features/storage/page_storage.hpp"
#include "support/scripted_shell.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tv::host::App;
using tv::host::call_bound;

namespace {

// Start-up without looking for a real agent.
tv::host::StartupSteps no_agent() {
    tv::host::StartupSteps steps;
    // Replacing just the probe keeps the other steps at their defaults. The default-made status
    // reports no agent, so the results do not depend on what is installed on the machine.
    steps.probe_sidecar = [] { return tv::host::SidecarStatus{}; };
    return steps;
}

// Gives every test its own cache and config folders. The App is made inside the test body, after
// SetUp has pointed the environment at them, and is gone again before TearDown deletes the
// folders.
class AppStorage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tv-appkv-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
        config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
    }
    void TearDown() override { fs::remove_all(root_); }
    // A failed call is recorded as a test failure and then yields null, so the test runs on. A
    // null from here therefore means a null answer only while no failure was recorded.
    json call(App& app, const char* method, json args) {
        auto r = call_bound(app, method, args);
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().text());
        return r ? *r : json();
    }
    fs::path root_;
    // Optional because the values depend on root_, which is not known until SetUp runs.
    std::optional<tv::test::ScopedEnv> cache_, config_;
    tv::host::testing::ScriptedShell shell_;
};

TEST_F(AppStorage, KeyValueRoundTripThroughTheTable) {
    App app;
    app.startup(shell_, no_agent());
    EXPECT_EQ(call(app, "KVAvailable", json::array()), true);
    // A key that was never set reads as null, not as an error or as empty text.
    EXPECT_EQ(call(app, "KVGet", json::array({"missing"})), json(nullptr));
    // Stored in the order b, a, so that the list a, b expected below shows sorting and not
    // insertion order.
    call(app, "KVSet", json::array({"b", "2"}));
    call(app, "KVSet", json::array({"a", "1"}));
    EXPECT_EQ(call(app, "KVGet", json::array({"a"})), json("1"));
    EXPECT_EQ(call(app, "KVKeys", json::array()), json::array({"a", "b"}));
    // The outer array is the argument list and the inner one is the single argument, a list of
    // keys.
    call(app, "KVMultiRemove", json::array({json::array({"a", "b"})}));
    EXPECT_EQ(call(app, "KVKeys", json::array()), json::array());
}

TEST_F(AppStorage, UnopenedStoreFailsWithTheFixedError) {
    App app;  // no start-up yet: the page can still call
    EXPECT_EQ(call(app, "KVAvailable", json::array()), false);
    // The arguments fit their methods, so a failure must come from the closed store and not from
    // argument decoding.
    const std::pair<const char*, json> calls[] = {
        {"KVGet", json::array({"k"})},
        {"KVSet", json::array({"k", "v"})},
        {"KVRemove", json::array({"k"})},
        {"KVMultiRemove", json::array({json::array({"k"})})},
        {"KVKeys", json::array()},
    };
    for (const auto& [method, args] : calls) {
        auto r = call_bound(app, method, args);
        ASSERT_FALSE(r.has_value()) << method;
        EXPECT_EQ(r.error().text(), "kv: app store not initialized") << method;
        EXPECT_TRUE(r.error().is(tv::host::storage::kNotInitialized)) << method;
    }
}

TEST_F(AppStorage, ShutdownRecordsACleanQuitInUtc) {
    {
        // The inner scope destroys the first App before the second one opens the same store, so
        // the stamp can only be read back from disk.
        App app;
        app.startup(shell_, no_agent());
        app.shutdown();
    }
    App next;
    next.startup(shell_, no_agent());
    auto stamp = call(next, "KVGet", json::array({"diag_clean_quit_v1"}));
    ASSERT_TRUE(stamp.is_string());
    const auto text = stamp.get<std::string>();
    // Checks the shape YYYY-MM-DDThh:mm:ssZ by position: index 4 is the first dash, index 10 the
    // T, and the closing Z marks UTC.
    EXPECT_EQ(text.back(), 'Z');
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], 'T');
}

TEST_F(AppStorage, StoreThatCannotOpenIsLoggedAndLeftEmpty) {
    // A file where the config folder should be.
    std::ofstream(root_ / "config") << "x";
    // The plain file sits at the path XDG_CONFIG_HOME names, so no folder for the store can be
    // made below it. Start-up has to go on without a store.
    App app;
    app.startup(shell_, no_agent());
    EXPECT_EQ(call(app, "KVAvailable", json::array()), false);
    app.shutdown();  // nothing to record, must not fail
}

// The secrets work on an App that was never started, unlike the key-value methods. They go to the
// session's keyring, which outlives the test, so the key is deleted at the end.
TEST_F(AppStorage, SecretsReadAbsentAsEmptyText) {
    App app;
    EXPECT_EQ(call(app, "SecretGet", json::array({"app-test-absent"})), json(""));
    call(app, "SecretSet", json::array({"app-test-key", "s3cret"}));
    EXPECT_EQ(call(app, "SecretGet", json::array({"app-test-key"})), json("s3cret"));
    call(app, "SecretDelete", json::array({"app-test-key"}));
    call(app, "SecretDelete", json::array({"app-test-key"}));  // deleting the absent succeeds
    EXPECT_EQ(call(app, "SecretGet", json::array({"app-test-key"})), json(""));
}

}  // namespace
