// The window in the profile's memory: it comes back where it was, fitted to
// the screen and never below its minimum, and the first start keeps the
// initial size; and it follows the desktop's light or dark preference, or
// the page's own choice.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "host/shell/gtk/window_memory.hpp"
#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using testing::pump_until;
using testing::Window;

Rect work_area(GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle a{};
    gdk_monitor_get_workarea(monitor, &a);
    return {a.x, a.y, a.width, a.height};
}

Rect frame_of(GtkWindow* w) {
    Rect r;
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
    return r;
}

TEST_F(Window, ComesBackWhereItWasFittedToTheScreenAndNeverBelowTheMinimum) {
    const Rect screen = work_area(shell->window());
    const auto memory = data_dir / "profile" / "window.json";
    const struct {
        const char* name;
        std::optional<Rect> saved;
        Rect want;
    } cases[] = {
        {"first start: the initial size", std::nullopt, {-1, -1, 1280, 800}},
        {"where it was", Rect{screen.x + 40, screen.y + 30, 1000, 700}, {screen.x + 40, screen.y + 30, 1000, 700}},
        {"off the screen now: moved onto it", Rect{screen.x + screen.width - 200, screen.y + screen.height - 100, 1000, 700},
         {screen.x + screen.width - 1000, screen.y + screen.height - 700, 1000, 700}},
        {"below the minimum: the minimum", Rect{screen.x + 10, screen.y + 10, 400, 300}, {screen.x + 10, screen.y + 10, 900, 600}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(memory);
        if (c.saved) {
            ASSERT_TRUE(save_window_memory(memory, {c.saved, false, ""}));
        }
        GtkShell w(port, tree, WindowOptions{data_dir / "webview-place", "/", {}, memory});
        ASSERT_TRUE(pump_until([&] {
            const Rect now = frame_of(w.window());
            return gtk_widget_get_mapped(GTK_WIDGET(w.window())) && now.width == c.want.width && now.height == c.want.height;
        }, std::chrono::seconds(30)))
            << c.name << ": " << frame_of(w.window()).width << "x" << frame_of(w.window()).height;
        if (c.want.x >= 0) {
            EXPECT_EQ(frame_of(w.window()).x, c.want.x) << c.name;
            EXPECT_EQ(frame_of(w.window()).y, c.want.y) << c.name;
        }
    }

    // Moved and resized by the person, then closed: the next start comes
    // back there.
    std::filesystem::remove(memory);
    {
        GtkShell w(port, tree, WindowOptions{data_dir / "webview-place", "/", {}, memory});
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.window())); }));
        gtk_window_move(w.window(), screen.x + 60, screen.y + 50);
        gtk_window_resize(w.window(), 1100, 650);
        ASSERT_TRUE(pump_until([&] { return frame_of(w.window()) == Rect{screen.x + 60, screen.y + 50, 1100, 650}; },
                               std::chrono::seconds(30)));
    }
    const auto kept = load_window_memory(memory);
    ASSERT_TRUE(kept.frame);
    EXPECT_EQ(*kept.frame, (Rect{screen.x + 60, screen.y + 50, 1100, 650}));
}

TEST_F(Window, FollowsTheDesktopsLightOrDarkPreferenceUnlessThePageChose) {
    GRef<GSettings> desktop(g_settings_new("org.gnome.desktop.interface"));
    auto page_theme = [&] {
        return js("return document.documentElement.dataset.theme + ' ' + matchMedia('(prefers-color-scheme: dark)').matches");
    };
    auto dialogs_dark = [] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark == TRUE;
    };
    const struct {
        const char* name;
        const char* desktop;  // the desktop's preference
        const char* page;     // the page's choice, handed to the window; null: none this step
        std::string want;     // the page's theme and what its media query says
        bool dark;            // GTK's, for the dialogs
    } steps[] = {
        {"the desktop prefers dark", "prefer-dark", nullptr, "dark true", true},
        {"the desktop prefers light", "prefer-light", nullptr, "light false", false},
        {"the page chose dark", "prefer-light", "dark", "dark true", true},
        {"the desktop changes under the page's choice", "prefer-dark", "light", "light false", false},
        {"back to the desktop's", "prefer-dark", "system", "dark true", true},
    };
    for (const auto& s : steps) {
        g_settings_set_string(desktop.get(), "color-scheme", s.desktop);
        if (s.page) js(std::string("window.runtime.WindowSetTheme('") + s.page + "'); return ''");
        EXPECT_TRUE(pump_until([&] { return dialogs_dark() == s.dark && page_theme() == s.want; }, std::chrono::seconds(30)))
            << s.name << ": page " << page_theme() << ", dialogs dark " << dialogs_dark();
    }
}

// Wherever the page has not painted (before its first frame, an edge the
// window just grew by) the window shows the page's own background of the
// theme in use, not the toolkit's white: seen here with the page taken away.
TEST_F(Window, WhereThePageHasNotPaintedTheWindowShowsThePagesBackground) {
    GRef<GSettings> desktop(g_settings_new("org.gnome.desktop.interface"));
    gtk_widget_hide(GTK_WIDGET(shell->web_view()));
    auto colour_at_centre = [&] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell->window()));
        GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk, 640, 400, 1, 1);
        if (!p) return std::string("none");
        const guchar* px = gdk_pixbuf_read_pixels(p);
        std::string t = std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
        g_object_unref(p);
        return t;
    };
    for (auto [preference, want] : {std::pair{"prefer-dark", "17,19,24"}, {"prefer-light", "245,246,248"}}) {
        g_settings_set_string(desktop.get(), "color-scheme", preference);
        EXPECT_TRUE(pump_until([&] { return colour_at_centre() == want; }, std::chrono::seconds(30)))
            << preference << ": " << colour_at_centre();
    }
}

// About and Diagnostics in both themes, as a person sees them, saved beside
// the other window pictures for a look by eye: About says once that this
// build has no updates configured, Diagnostics that the app answers.
TEST_F(Window, AboutAndDiagnosticsReadInBothThemes) {
    GRef<GSettings> desktop(g_settings_new("org.gnome.desktop.interface"));
    const auto dir = std::filesystem::path(TV_SCREENSHOT).parent_path();
    for (auto [preference, theme] : {std::pair{"prefer-dark", "dark"}, {"prefer-light", "light"}}) {
        g_settings_set_string(desktop.get(), "color-scheme", preference);
        ASSERT_TRUE(pump_until([&] { return js("return document.documentElement.dataset.theme") == theme; }));
        for (auto [screen, says] : {std::pair{"about", "Not configured"}, {"diagnostics", "Connected"}}) {
            js(std::string("document.querySelector('a[href=\"/") + screen + "\"]').click(); return ''");
            EXPECT_TRUE(pump_until([&] { return js("return document.querySelector('main').textContent").find(says) != std::string::npos; }))
                << screen << " does not say " << says;
            pump_until([] { return false; }, std::chrono::seconds(1));  // painted before the picture
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell->window()));
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
            ASSERT_NE(shot, nullptr);
            gdk_pixbuf_save(shot, (dir / (std::string(screen) + "-" + theme + ".png")).c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
        }
    }
}

}  // namespace
}  // namespace tv::host::shell
