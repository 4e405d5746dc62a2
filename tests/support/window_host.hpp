#pragma once
// The body of the test hosts (tests/page/window/page_host.cpp,
// tests/e2e/e2e_host.cpp): the desktop program's real App, window and
// compiled-in page, holding the single-instance lock of its profile like the
// product (so a second launch of the real program hands its link over), plus
// a control channel for the test. Each line on standard input is one command;
// each answer is one line on standard output. The commands every host knows:
//   js <body>      runs <body> as an async function in the page; answers with
//                  its result as a JSON string
//   shot <path>    saves a picture of the window as PNG; answers "ok"
//   quit           closes the window as the user would: shut-down runs and
//                  the program exits 0 (end of input does the same)
// A host adds its own commands. It answers "ready" once the page has started
// talking to the host (set the window title through the bridge).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/user_dirs.hpp"
#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/desktop_run.hpp"
#include "support/page_script.hpp"

namespace tv::test::window_host {

struct Options {
    // Names the program in its error messages.
    std::string name;
    // Put before every answer, so a test can tell them from what services
    // started on the same output write there.
    std::string answer_prefix;
    // The host's own commands: true when `line` was one (and answered).
    std::function<bool(const std::string& line)> command;
    // Adjusts the start-up steps.
    std::function<void(host::StartupSteps&)> steps;
    // Runs once the window exists, before the loop starts.
    std::function<void()> on_window;
};

namespace detail {
inline Options options;
inline host::shell::GtkShell* shell = nullptr;
inline host::App* app = nullptr;
}  // namespace detail

inline host::shell::GtkShell& shell() { return *detail::shell; }
inline host::App& app() { return *detail::app; }

inline void answer(const std::string& line) {
    std::fputs((detail::options.answer_prefix + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

namespace detail {

inline void screenshot(const std::string& path) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell->window()));
    GdkPixbuf* shot = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk))
                          : nullptr;
    const bool saved = shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    if (shot) g_object_unref(shot);
    answer(saved ? "ok" : "failed");
}

inline void close_window() {
    if (shell && shell->window()) gtk_window_close(shell->window());
}

inline gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        close_window();
        return G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("js ")) {
        run_js_async(shell->web_view(), line.substr(3), [](std::string out) { answer(nlohmann::json(out).dump()); });
    } else if (line.starts_with("shot ")) {
        screenshot(line.substr(5));
    } else if (line == "quit") {
        close_window();
        return G_SOURCE_REMOVE;
    } else if (!options.command || !options.command(line)) {
        answer("unknown command");
    }
    return G_SOURCE_CONTINUE;
}


}  // namespace detail

// The host's main: the program's own run (instance lock, start-up,
// shut-down) with the control channel added once the window exists. Exits 0
// after a clean shut-down or a hand-over to a running instance, 4 when it
// cannot start.
inline int run(Options options) {
    using namespace tv::host;
    using namespace tv::host::shell;
    detail::options = std::move(options);
    static App the_app;
    detail::app = &the_app;
    // Without a GPU under Xvfb, WebKit paints into the X window itself only
    // without compositing, so the picture shows what a person would see.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    StartupSteps steps;
    if (detail::options.steps) detail::options.steps(steps);
    static DesktopPort port(the_app, steps);
    GIOChannel* in = nullptr;
    DesktopOptions desktop;
    desktop.on_window = [&in](GtkShell& window) {
        detail::shell = &window;
        in = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), detail::on_command, nullptr);
        if (detail::options.on_window) detail::options.on_window();
        g_timeout_add(20, [](gpointer) -> gboolean {
            const char* t = detail::shell->window() ? gtk_window_get_title(detail::shell->window()) : nullptr;
            if (!t || !std::string(t).starts_with("Tessivane - ")) return G_SOURCE_CONTINUE;
            answer("ready");
            return G_SOURCE_REMOVE;
        }, nullptr);
    };
    auto end = run_desktop(port, {}, desktop);
    detail::shell = nullptr;
    if (in) g_io_channel_unref(in);
    if (!end) {
        std::cerr << detail::options.name << ": " << end.error().text() << "\n";
        return 4;
    }
    return 0;
}

}  // namespace tv::test::window_host
