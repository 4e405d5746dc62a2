// A window that is not focused still shows what its page becomes: another
// window on top of part of it, a dialog over it that goes away, and another
// window covering it whole and then leaving, must all leave the page's
// current picture on screen, not a stale or white one. What is on screen is
// read from the display itself (the root window's pixels), as a person sees
// it. Runs on a desktop of its own (tests/rig/desktop: a window manager on a
// private display), once with the web view's compositing as the program
// runs it and once without.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using testing::pump_until;
using testing::Window;

using Colour = std::array<int, 3>;

std::string text(const Colour& c) {
    std::ostringstream o;
    o << "rgb(" << c[0] << "," << c[1] << "," << c[2] << ")";
    return o.str();
}

// The display's pixel at (x, y) of `w`'s inside.
Colour on_screen(GtkWindow* w, int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &ox, &oy);
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1);
    if (!p) return {-1, -1, -1};
    const guchar* px = gdk_pixbuf_read_pixels(p);
    Colour c{px[0], px[1], px[2]};
    g_object_unref(p);
    return c;
}

bool near(const Colour& a, const Colour& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 8) return false;
    return true;
}

void save_screen(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* p = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!p) return;
    const char* off = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    const std::string file = std::string(TV_SCREENSHOT_DIR) + "/" + name + "-compositing-" + (off && std::string(off) != "0" ? "off" : "on") + ".png";
    gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
}

class UnfocusedPaint : public Window {
protected:
    // The page paints itself one colour, over everything it shows.
    void paint(const Colour& c) {
        js("let d = document.getElementById('probe'); if (!d) { d = document.createElement('div'); d.id = 'probe';"
           " d.style.cssText = 'position:fixed;inset:0;z-index:2147483647'; document.body.append(d); }"
           " d.style.background = '" + text(c) + "'; return ''");
    }
    // Waits until the given points of the window show `c` on the display.
    ::testing::AssertionResult shows(const Colour& c, std::initializer_list<std::pair<int, int>> points, const std::string& shot) {
        const bool ok = pump_until([&] {
            for (auto [x, y] : points)
                if (!near(on_screen(shell->window(), x, y), c)) return false;
            return true;
        }, std::chrono::seconds(30));
        save_screen(shot);
        if (ok) return ::testing::AssertionSuccess();
        auto r = ::testing::AssertionFailure() << "want " << text(c) << ", on screen:";
        for (auto [x, y] : points) r << " (" << x << "," << y << ") " << text(on_screen(shell->window(), x, y));
        return r;
    }
    GtkWindow* other_window(int x, int y, int width, int height) {
        GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w, "Another program");
        gtk_window_set_default_size(w, width, height);
        gtk_window_move(w, x, y);
        gtk_widget_show_all(GTK_WIDGET(w));
        gtk_window_present(w);
        return w;
    }
    bool focused(GtkWindow* w) { return gtk_window_is_active(w); }
};

const Colour kRed{200, 30, 30}, kGreen{30, 180, 60}, kBlue{40, 70, 210}, kYellow{230, 200, 40};

TEST_F(UnfocusedPaint, AWindowThatIsNotFocusedShowsWhatItsPageBecomes) {
    GtkWindow* a = shell->window();
    gtk_window_move(a, 0, 0);
    paint(kRed);
    ASSERT_TRUE(shows(kRed, {{640, 400}}, "unfocused-0-focused"));
    int ax = 0, ay = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(a)), &ax, &ay);

    // Another program's window over the top-left part, with the focus.
    GtkWindow* b = other_window(ax + 50, ay + 50, 500, 300);
    ASSERT_TRUE(pump_until([&] { return focused(b) && !focused(a); })) << "the other window did not take the focus";
    paint(kGreen);
    EXPECT_TRUE(shows(kGreen, {{900, 600}, {1200, 100}, {100, 700}}, "unfocused-1-partly-covered"));
    gtk_widget_destroy(GTK_WIDGET(b));
    EXPECT_TRUE(shows(kGreen, {{100, 100}, {300, 250}, {900, 600}}, "unfocused-2-uncovered"));

    // A dialog over it, while the page changes, then gone.
    GtkWidget* dialog = gtk_message_dialog_new(a, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "Removing a member takes a moment.");
    gtk_widget_show(dialog);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(dialog); }));
    paint(kBlue);
    gtk_widget_destroy(dialog);
    EXPECT_TRUE(shows(kBlue, {{640, 400}, {500, 350}, {800, 450}}, "unfocused-3-after-dialog"));

    // Covered whole by another window, which then leaves; the window is never
    // clicked or focused meanwhile.
    GtkWindow* cover = other_window(ax - 20, ay - 40, 1400, 900);
    ASSERT_TRUE(pump_until([&] { return focused(cover) && !focused(a); }));
    paint(kYellow);
    pump_until([] { return false; }, std::chrono::seconds(2));  // the page has had its chance to paint while hidden
    gtk_widget_destroy(GTK_WIDGET(cover));
    // (The window manager may give the window the focus back as the cover
    // leaves; the steps above were all drawn unfocused.)
    EXPECT_TRUE(shows(kYellow, {{20, 20}, {640, 400}, {1200, 750}}, "unfocused-4-was-covered"));
}

}  // namespace
}  // namespace tv::host::shell
