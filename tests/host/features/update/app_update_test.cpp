// The update loop as App runs it, in a program built with an update key (a
// build-settings variant): start-up's last step starts it, so its first
// check offers a newer release; a start-up that ended early for want of a
// media folder starts no loop; the page's methods reach the service.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dialog_shell.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "updater/release_fixture.hpp"

namespace tv::host {
namespace {

using namespace std::chrono_literals;
using update::testing::DialogShell;
using updater::testing::ReleaseServer;
using updater::testing::SigningKey;

StartupSteps quick_steps() {
    StartupSteps steps;
    steps.probe_sidecar = [] { return SidecarStatus{}; };
    steps.update_loop = {50ms, 24h};
    return steps;
}

class AppUpdates : public ::testing::Test {
protected:
    tv::test::TempDir root;
    tv::test::ScopedEnv cache{"XDG_CACHE_HOME", (root.path() / "cache").string()};
    tv::test::ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
    tv::test::ScopedEnv tmpdir{"TMPDIR", root.path().string()};
    SigningKey key;
    ReleaseServer server;
    tv::test::ScopedEnv url{"TESSIVANE_UPDATE_URL", server.manifest_url()};
    DialogShell shell;
};

TEST_F(AppUpdates, StartupEndsByStartingTheLoopAndThePageReachesTheService) {
    server.publish("1.0.2", "#!/bin/sh\n", key);
    App app;
    app.startup(shell, quick_steps());
    auto offer = shell.wait_for_dialogs(1);
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0].message, "Tessivane 1.0.2 is available (you have 1.0.1).");
    shell.answer("Later");

    auto info = call_bound(app, "UpdateCheck", nlohmann::json::array());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(*info, nlohmann::json::parse(R"({"configured": true, "available": true, "version": "1.0.2",
                                               "current": "1.0.1", "notesUrl": ""})"));
    EXPECT_EQ(call_bound(app, "Version", nlohmann::json::array()).value(), "1.0.1");
    app.shutdown();  // ends the loop
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(AppUpdates, NoLoopWhenStartupEndedEarly) {
    server.publish("1.0.2", "#!/bin/sh\n", key);
    std::ofstream(root.path() / "cache") << "not a folder";  // no media folder possible
    App app;
    app.startup(shell, quick_steps());
    std::this_thread::sleep_for(500ms);  // ten first delays
    app.shutdown();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(shell.dialogs().empty());
}

}  // namespace
}  // namespace tv::host
