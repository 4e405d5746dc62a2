#pragma once
// The real window for tests under a display (xvfb-run): a GtkShell showing
// the compiled-in page with App started behind it, and helpers that run the
// GTK loop and script in the page.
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

namespace tv::host::shell::testing {

using namespace std::chrono_literals;

// Runs the GTK loop until `done` holds; false when it never does (a broken
// shell must fail the test, not hang it).
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs `body` as an async function in the page and gives its result as text.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        std::string out;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* err = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
            if (!value) {
                s->out = std::string("<js error: ") + (err ? err->message : "?") + ">";
                g_clear_error(&err);
            } else {
                char* text = jsc_value_to_string(value);
                s->out = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            s->done = true;
        },
        &state);
    if (!pump_until([&] { return state.done; })) return "<timed out>";
    return state.out;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // Xvfb has no GPU: without compositing WebKit paints into the X
        // window itself, so the screenshot shows what a person would see.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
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
                                                                   }});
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
