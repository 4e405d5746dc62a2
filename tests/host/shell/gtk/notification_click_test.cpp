// A click on a real notification: the page asks for one through the bridge,
// notification-daemon shows it as a popup, the test clicks the popup with
// the pointer (xdotool), and the minimised window comes back while the page
// is told where to go. Runs on a desktop of its own (tests/rig/desktop: a
// window manager and the notification server on a private display and bus).
#include <gtest/gtest.h>

#include <sstream>

#include "window_fixture.hpp"

// After our headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>

namespace tv::host::shell {
namespace {

using testing::pump_until;
using testing::Window;

// Runs xdotool and gives its output; empty when it fails.
std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return "";
    std::string text = (out && g_spawn_check_wait_status(status, nullptr)) ? out : "";
    g_free(out);
    return text;
}

// The notification server's popups on screen.
std::vector<std::string> popups() {
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--name", "^Notification$"}));
    std::vector<std::string> ids;
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

// Clicks the one popup on screen, as a person would, and waits until the
// server has taken it down.
::testing::AssertionResult click_the_popup() {
    std::vector<std::string> shown;
    if (!pump_until([&] { return (shown = popups()).size() == 1; }))
        return ::testing::AssertionFailure() << shown.size() << " popups on screen";
    xdotool({"mousemove", "--window", shown[0], "60", "40", "click", "1"});
    if (!pump_until([] { return popups().empty(); })) return ::testing::AssertionFailure() << "the popup stayed";
    return ::testing::AssertionSuccess();
}

// What the window manager says about the window, for failure messages.
std::string wm_view(GtkWindow* w) {
    const std::string id = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))));
    gchar* out = nullptr;
    std::string cmd = "sh -c 'xprop -id " + id + " WM_STATE _NET_WM_STATE; xwininfo -id " + id + " | grep \"Map State\"'";
    g_spawn_command_line_sync(cmd.c_str(), &out, nullptr, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

GdkWindowState window_state(GtkWindow* w) { return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))); }
bool minimised(GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }

TEST_F(Window, ClickOnANotificationRestoresTheWindowAndNavigatesThePage) {
    js("window.__routes = []; window.runtime.EventsOn('navigate', (r) => window.__routes.push(r)); return ''");
    gtk_window_iconify(shell->window());
    ASSERT_TRUE(pump_until([&] { return minimised(shell->window()); })) << "the window manager did not minimise";

    // A notification without a route shows, and its click does nothing.
    ASSERT_EQ(js("await window.go.main.App.Notify('Tessivane', 'Your export is ready', ''); return 'sent'"), "sent");
    ASSERT_TRUE(click_the_popup());

    ASSERT_EQ(js("await window.go.main.App.Notify('Ada', 'Lunch at noon?', '/chat/42'); return 'sent'"), "sent");
    EXPECT_TRUE(minimised(shell->window())) << "the click without a route brought the window back";
    ASSERT_TRUE(click_the_popup());

    EXPECT_TRUE(pump_until([&] { return js("return window.__routes.join(',')") == "/chat/42"; }))
        << js("return window.__routes.join(',')");
    // The page's own listener followed the route.
    EXPECT_TRUE(pump_until([&] { return js("return location.pathname") == "/chat/42"; })) << js("return location.pathname");
    EXPECT_TRUE(pump_until([&] { return !minimised(shell->window()); }, std::chrono::seconds(20))) << wm_view(shell->window());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell->window())));
    EXPECT_TRUE(gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(shell->window()))));
}

}  // namespace
}  // namespace tv::host::shell
