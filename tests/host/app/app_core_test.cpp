/*
 * Drives App without a window or a real agent: a ScriptedShell records the emitted events and
 * window shows, and the start-up steps carry a probe with a canned answer. The fixture points the
 * XDG cache and config variables into a temporary folder before a test builds its App. Links enter
 * through handle_deep_link or handle_second_instance, and wait in deep_links() until set_ready,
 * after which they go out as shell events.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/media/media_service.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "support/scripted_shell.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
using tv::host::App;
using tv::host::call_bound;
using tv::host::StartupSteps;
using tv::host::testing::ScriptedShell;

namespace {

// Start-up without looking for a real agent.
tv::host::StartupSteps no_agent() {
    tv::host::StartupSteps steps;
    // A default status reports no agent; the other steps keep their defaults.
    steps.probe_sidecar = [] { return tv::host::SidecarStatus{}; };
    return steps;
}

class AppCore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/tv-app-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // Neither folder is created here, which leaves the cache path free for a test to block
        // with a plain file.
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
        config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    // Optional because the values depend on root_, which is known only in SetUp.
    std::optional<tv::test::ScopedEnv> cache_, config_;
    ScriptedShell shell_;
};

TEST_F(AppCore, LinksBeforeReadyWaitInOneSlotNewestWins) {
    App app;
    app.startup(shell_, no_agent());
    app.handle_deep_link("tessivane://a");
    app.handle_deep_link("tessivane://b");
    EXPECT_TRUE(shell_.events().empty());
    // The second link replaced the first, and take() empties the slot, so the next take gives "".
    EXPECT_EQ(app.deep_links().take(), "tessivane://b");
    EXPECT_EQ(app.deep_links().take(), "");
}

TEST_F(AppCore, LinksAfterReadyAreEmittedNotStored) {
    App app;
    app.startup(shell_, no_agent());
    app.deep_links().set_ready();
    app.handle_deep_link("tessivane://chat/1");
    auto ev = shell_.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "deeplink");
    EXPECT_EQ(ev[0].args, nlohmann::json::array({"tessivane://chat/1"}));
    EXPECT_EQ(shell_.shows(), 1);
    EXPECT_EQ(app.deep_links().take(), "");
    // Readiness is never withdrawn (a page reload does not reset it).
    app.deep_links().set_ready();
    app.handle_deep_link("tessivane://x");
    // Two in total: the earlier link and this one, so the repeated set_ready emitted nothing
    // itself.
    EXPECT_EQ(shell_.events().size(), 2u);
}

TEST_F(AppCore, SecondInstanceHandsOverOnlyTheFirstLowerCaseLink) {
    const struct {
        std::vector<std::string> args;
        std::string delivered;
    } cases[] = {
        {{"--minimized", "tessivane://one", "tessivane://two"}, "tessivane://one"},
        {{"TESSIVANE://upper", "tessivane://"}, "tessivane://"},
        {{"--flag"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // A fresh shell and App per case, so no show count or waiting link carries over.
        ScriptedShell shell;
        App app;
        app.startup(shell, no_agent());
        app.handle_second_instance(c.args, "/somewhere");
        EXPECT_GE(shell.shows(), 1);  // the window comes up in any case
        EXPECT_EQ(app.deep_links().take(), c.delivered);
    }
}

TEST_F(AppCore, SmallMethods) {
    App app;
    EXPECT_EQ(call_bound(app, "Version", nlohmann::json::array()).value(), "1.0.2");
    EXPECT_EQ(call_bound(app, "Platform", nlohmann::json::array()).value(), "linux");
    EXPECT_EQ(call_bound(app, "Ping", nlohmann::json::array({"x"})).value(), "pong: x");
    auto empty = call_bound(app, "Ping", nlohmann::json::array({""}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().text(), "ping: empty message");
}

TEST_F(AppCore, SidecarStatusIsEmptyUntilStartupProbed) {
    App app;
    auto before = app.agent().status_copy();
    EXPECT_FALSE(before.available);
    EXPECT_FALSE(before.ops.has_value());
    StartupSteps steps;
    steps.probe_sidecar = [] {
        tv::host::SidecarStatus s;
        s.available = true;
        s.path = "/opt/sealwright";
        s.crate = "0.1.0";
        s.protocol = 1;
        s.ops = std::vector<std::string>{"version"};
        return s;
    };
    app.startup(shell_, steps);
    // The probe's answer must be visible to the first read after startup returns.
    auto after = app.agent().status_copy();
    EXPECT_TRUE(after.available);
    EXPECT_EQ(after.path, "/opt/sealwright");
    EXPECT_EQ(to_json(after)["ops"], nlohmann::json::array({"version"}));
}

TEST_F(AppCore, StartupPreparesMediaAndShutdownPurgesIt) {
    App app;
    app.startup(shell_, no_agent());
    auto dir = app.media().dir();
    ASSERT_TRUE(dir);
    ASSERT_TRUE(app.media().registry());
    // Written straight to disk, unknown to the registry, so the purge must clear the folder's
    // contents and not just registered files.
    std::ofstream(*dir / "media-x.jpg") << "plain";
    app.shutdown();
    // The folder itself must survive shutdown, as is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(*dir));
}

TEST_F(AppCore, UnusableMediaFolderLeavesNoRegistry) {
    // A file where the cache folder should be makes the media folder impossible.
    std::ofstream(root_ / "cache") << "not a folder";
    App app;
    // Startup must get through the media failure and leave both the folder and the registry unset.
    app.startup(shell_, no_agent());
    EXPECT_FALSE(app.media().dir());
    EXPECT_FALSE(app.media().registry());
    app.shutdown();  // nothing to purge, must not crash
}

}  // namespace
