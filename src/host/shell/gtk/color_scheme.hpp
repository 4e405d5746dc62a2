#pragma once
// Light or dark for the window: the desktop's preference (the settings
// portal's org.freedesktop.appearance color-scheme, else GNOME's own
// color-scheme setting), or the page's choice, applied as GTK's dark-theme
// preference. GTK's dialogs follow it, and so does the web view, which
// tells the page through prefers-color-scheme. The main window's own
// background (what shows wherever the page has not painted yet: before its
// first frame, a freshly grown edge) takes the page's background colour of
// the same theme rather than the toolkit's white or grey. Main thread only.
#include <optional>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "host/shell/gtk/g_ref.hpp"

namespace tv::host::shell {

class ColorScheme {
public:
    enum class Choice { System, Light, Dark };

    ColorScheme();
    ~ColorScheme();
    ColorScheme(const ColorScheme&) = delete;
    ColorScheme& operator=(const ColorScheme&) = delete;

    // The name the main window carries for its background.
    static constexpr const char* kWindowName = "tessivane-main";

    void choose(Choice choice);
    // "light", "dark" or "system"; anything else is ignored.
    void choose(const std::string& name);

private:
    void apply();
    void read_gnome();
    void read_portal();
    void portal_said(GVariant* value);
    static void on_portal_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                                 gpointer self);

    Choice choice_ = Choice::System;
    bool theme_dark_ = false;                // what GTK's theme itself asked for
    std::optional<bool> portal_dark_;        // nullopt: no preference, or no portal
    std::optional<bool> gnome_dark_;
    GRef<GtkCssProvider> window_background_;
    GRef<GSettings> gnome_;
    GRef<GDBusConnection> bus_;
    GRef<GCancellable> cancel_;
    guint portal_subscription_ = 0;
};

}  // namespace tv::host::shell
