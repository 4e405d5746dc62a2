// The desktop program as the end-to-end tests drive it: the real App, window,
// compiled-in page and agent, holding the single-instance lock of its
// profile, plus a control channel. Each line on standard input is one
// command; each answer is one line on standard output:
//   js <body>      runs <body> as an async function in the page; answers with
//                  its result as a JSON string
//   shot <path>    saves a picture of the window as PNG; answers "ok"
//   pick <path>    the next open-file dialog gets <path> and is accepted, as a
//                  person would do it; answers "ok" at once
//   save <path>    the same for the next save dialog (folder and name)
//   xid            the window's X id, for the window manager and xdotool
//   quit           closes the window as the user would: shut-down runs and
//                  the program exits 0 (end of input does the same)
// The program prints "ready" once the page has started talking to the host.
// Every line it writes begins with "@@ ": services started on the profile's
// bus write to the same output, and the tests skip their lines.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/user_dirs.hpp"
#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/shell/gtk/desktop_run.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/resource_tree.hpp"

// After our headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>

namespace {

using namespace tv::host;
using namespace tv::host::shell;

GtkShell* the_shell = nullptr;

void answer(const std::string& line) {
    std::fputs(("@@ " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void run_js(const std::string& body) {
    webkit_web_view_call_async_javascript_function(
        the_shell->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* err = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
            std::string out;
            if (!value) {
                out = std::string("<js error: ") + (err ? err->message : "?") + ">";
                g_clear_error(&err);
            } else {
                char* text = jsc_value_to_string(value);
                out = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            answer(nlohmann::json(out).dump());
        },
        nullptr);
}

void screenshot(const std::string& path) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(the_shell->window()));
    GdkPixbuf* shot = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk))
                          : nullptr;
    bool saved = shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    if (shot) g_object_unref(shot);
    answer(saved ? "ok" : "failed");
}

// The answer armed for the next file dialog of one kind.
struct DialogAnswer {
    GtkFileChooserAction action;
    std::filesystem::path path;
    bool asked = false;
};
std::optional<DialogAnswer> armed;

GtkFileChooser* visible_chooser(GtkFileChooserAction action) {
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it && !found; it = it->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
        if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(it->data)) == action) found = GTK_FILE_CHOOSER(it->data);
    }
    g_list_free(all);
    return found;
}

// Polls for the armed dialog and answers it: the path is chosen in the real
// chooser, and once the chooser holds it (folders load in the background)
// the accepting button is pressed.
gboolean answer_dialogs(gpointer) {
    if (!armed) return G_SOURCE_CONTINUE;
    GtkFileChooser* chooser = visible_chooser(armed->action);
    if (!chooser) return G_SOURCE_CONTINUE;
    if (!armed->asked) {
        if (armed->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_folder(chooser, armed->path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, armed->path.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, armed->path.c_str());
        }
        armed->asked = true;
    }
    char* now = gtk_file_chooser_get_filename(chooser);
    bool ready = now && armed->path == now;
    g_free(now);
    if (!ready) return G_SOURCE_CONTINUE;
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    if (accept) gtk_button_clicked(GTK_BUTTON(accept));
    else gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    armed.reset();
    return G_SOURCE_CONTINUE;
}

void close_window() {
    if (the_shell && the_shell->window()) gtk_window_close(the_shell->window());
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        close_window();
        return G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("js ")) {
        run_js(line.substr(3));
    } else if (line.starts_with("shot ")) {
        screenshot(line.substr(5));
    } else if (line.starts_with("pick ")) {
        armed = DialogAnswer{GTK_FILE_CHOOSER_ACTION_OPEN, line.substr(5)};
        answer("ok");
    } else if (line.starts_with("save ")) {
        armed = DialogAnswer{GTK_FILE_CHOOSER_ACTION_SAVE, line.substr(5)};
        answer("ok");
    } else if (line == "xid") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(the_shell->window()));
        answer(gdk ? std::to_string(gdk_x11_window_get_xid(gdk)) : "0");
    } else if (line == "quit") {
        close_window();
        return G_SOURCE_REMOVE;
    } else {
        answer("unknown command");
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    static App app;
    // Without a GPU under Xvfb, WebKit paints into the X window itself only
    // without compositing, so the picture shows what a person would see.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    StartupSteps steps;
    static DesktopPort port(app, steps);
    GIOChannel* in = nullptr;
    // The product's own run (instance lock, start-up, shut-down), with the
    // control channel added once the window exists.
    DesktopOptions options;
    options.on_window = [&in](GtkShell& window) {
        the_shell = &window;
        in = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
        g_timeout_add(50, answer_dialogs, nullptr);
        // Ready once the page has set the window title through the bridge.
        g_timeout_add(20, [](gpointer) -> gboolean {
            const char* t = the_shell->window() ? gtk_window_get_title(the_shell->window()) : nullptr;
            if (!t || !std::string(t).starts_with("Tessivane - ")) return G_SOURCE_CONTINUE;
            answer("ready");
            return G_SOURCE_REMOVE;
        }, nullptr);
    };
    auto end = run_desktop(port, {}, options);
    the_shell = nullptr;
    if (in) g_io_channel_unref(in);
    if (!end) {
        std::cerr << "e2e_host: " << end.error().text() << "\n";
        return 4;
    }
    return 0;
}
