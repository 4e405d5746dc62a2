#pragma once
// The real window for tests under a display (xvfb-run): a GtkShell showing
// the compiled-in page with App started behind it; the helpers that run the
// GTK loop and script in the page are support/page_script.hpp's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/app/desktop_port.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/resource_tree.hpp"
#include "support/page_script.hpp"

namespace tv::host::shell::testing {

using namespace std::chrono_literals;

using tv::test::pump_until;
using tv::test::run_js;

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // Xvfb has no GPU: without compositing WebKit paints into the X
        // window itself, so the screenshot shows what a person would see.
        // A test of the program's own drawing path sets it to 0 beforehand.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        // Desktop settings that a test changes (light or dark) stay in its
        // own process.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under xvfb-run";
        data_dir = std::filesystem::temp_directory_path() / ("tv-window-" + std::to_string(::getpid()));
        // Start-up sweeps and shut-down purges the media folder: each test
        // process gets its own user folders so parallel tests keep their files.
        std::filesystem::create_directories(data_dir / "cache");
        std::filesystem::create_directories(data_dir / "config");
        g_setenv("XDG_CACHE_HOME", (data_dir / "cache").c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (data_dir / "config").c_str(), TRUE);
        register_page_resources();
        shell = std::make_unique<GtkShell>(port, tree, WindowOptions{data_dir / "webview2", "/", [this](const std::string& url) {
                                                                       std::lock_guard l(mu);
                                                                       opened.push_back(url);
                                                                   },
                                                                   {}});
        startup = std::thread([this] { port.startup(*shell); });
        // The page names its screen in the window title through the bridge;
        // nobody is signed in, so its start ends on the welcome screen.
        ASSERT_TRUE(pump_until([&] { return title() == "Tessivane - Welcome"; })) << "title: " << title();
    }
    void TearDown() override {
        if (startup.joinable()) startup.join();
        app.shutdown();
        shell.reset();
        std::filesystem::remove_all(data_dir);
    }
    std::string title() const {
        const char* t = shell && shell->window() ? gtk_window_get_title(shell->window()) : nullptr;
        return t ? t : "";
    }
    std::vector<std::string> opened_urls() {
        std::lock_guard l(mu);
        return opened;
    }
    std::string js(const std::string& body) { return run_js(shell->web_view(), body); }

    App app;
    DesktopPort port{app, StartupSteps{}};
    ResourceTree tree;
    std::filesystem::path data_dir;
    std::unique_ptr<GtkShell> shell;
    std::thread startup;
    std::mutex mu;
    std::vector<std::string> opened;
};

}  // namespace tv::host::shell::testing
