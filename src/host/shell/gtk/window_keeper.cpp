/*
 * Holds the window's frame, maximised flag and last save folder in memory_, loaded once in the
 * constructor. attach applies the frame and then connects the signal handlers, which change only
 * memory_; window_gone and saved_into bring it to disk through write. With an empty file path the
 * same state is still tracked for the running session, but nothing reaches the disk.
 */
#include "host/shell/gtk/window_keeper.hpp"

#include "common/log.hpp"

namespace tv::host::shell {
namespace {

bool is_folder(const std::filesystem::path& p) {
    // The error_code form makes a missing or unreadable path answer false instead of throwing.
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

// The work area of the monitor that holds most of `r` (the nearest one when
// none does).
Rect screen_around(GtkWindow* window, const Rect& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // The centre point picks the monitor: x 100 with width 800 asks for the one at x 500.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, r.x + r.width / 2, r.y + r.height / 2);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, r.width, r.height};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

}  // namespace

std::string downloads_folder() {
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && is_folder(xdg)) return xdg;
    const std::filesystem::path home = g_get_home_dir();
    if (is_folder(home / "Downloads")) return (home / "Downloads").string();
    return home.string();
}

WindowKeeper::WindowKeeper(std::filesystem::path file) : file_(std::move(file)) {
    if (!file_.empty()) memory_ = load_window_memory(file_);
}

void WindowKeeper::attach(GtkWindow* window, int min_width, int min_height) {
    window_ = window;
    if (memory_.frame) {
        const Rect r = fit_to_screen(*memory_.frame, screen_around(window, *memory_.frame), min_width, min_height);
        gtk_window_set_default_size(window, r.width, r.height);
        gtk_window_move(window, r.x, r.y);
        // The fitted frame replaces the loaded one, so it is what gets written if no configure
        // event follows.
        memory_.frame = r;
    }
    if (memory_.maximized) gtk_window_maximize(window);
    // Both handlers hold a bare pointer to this keeper and are not disconnected here, so it has to
    // outlive the window's events.
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
}

gboolean WindowKeeper::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* keeper = static_cast<WindowKeeper*>(self);
    // A maximised or full-screen window keeps the place it will go back to.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk && (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                             GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED)))
        return FALSE;
    Rect r;
    gtk_window_get_position(GTK_WINDOW(widget), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(widget), &r.width, &r.height);
    keeper->memory_.frame = r;
    return FALSE;
}

gboolean WindowKeeper::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // Other state changes, such as focus, leave the flag alone.
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        static_cast<WindowKeeper*>(self)->memory_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void WindowKeeper::window_gone() {
    if (!window_) return;
    // Cleared first, so a second call returns without writing again.
    window_ = nullptr;
    write();
}

std::string WindowKeeper::start_folder() const {
    if (is_folder(memory_.last_folder)) return memory_.last_folder;
    return downloads_folder();
}

void WindowKeeper::saved_into(const std::filesystem::path& folder) {
    if (folder.empty() || folder.string() == memory_.last_folder) return;
    memory_.last_folder = folder.string();
    write();
}

void WindowKeeper::write() const {
    if (file_.empty()) return;
    // A failed save is only logged; memory_ keeps the new values for a later write.
    if (auto st = save_window_memory(file_, memory_); !st) log_line(st.error().text());
}

}  // namespace tv::host::shell
