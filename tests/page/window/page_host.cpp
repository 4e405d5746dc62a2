// The desktop program as the page tests need it: the real App, window and
// compiled-in page, holding the single-instance lock like the product (so a
// second launch of the real program hands its link over to it), plus a
// control channel for the test. Each line on standard input is one command;
// each answer is one line on standard output:
//   js <body>        runs <body> as an async function in the page; answers
//                    with its result as a JSON string
//   shot <path>      saves a picture of the window as PNG; answers "ok"
//   click <route>    what a click on a desktop notification carrying <route>
//                    does; answers "ok"
//   dialog <label>   waits (up to 60 s) for a message dialog and presses its
//                    button <label> (no such button: closes the dialog);
//                    answers with {"title", "text"} as JSON, or "none"
//   quit             closes the window, as the user would: shut-down runs
//                    and the program exits 0 (end of input does the same)
// The program prints "ready" once the page has started talking to the host.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/user_dirs.hpp"
#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/notify/notify_service.hpp"
#include "host/shell/gtk/desktop_run.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/resource_tree.hpp"

namespace {

using namespace tv::host;
using namespace tv::host::shell;

GtkShell* the_shell = nullptr;
App* the_app = nullptr;

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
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

// The visible message dialog, if any.
GtkMessageDialog* open_message_dialog() {
    GtkMessageDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            found = GTK_MESSAGE_DIALOG(it->data);
        }
    }
    g_list_free(all);
    return found;
}

// Presses a button of the next message dialog; runs on the main loop (inside
// the dialog's own loop once it is up).
void answer_dialog(const std::string& label) {
    struct Pending {
        std::string label;
        gint64 give_up;
    };
    auto* pending = new Pending{label, g_get_monotonic_time() + 60 * G_USEC_PER_SEC};
    g_timeout_add(20, [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        GtkMessageDialog* d = open_message_dialog();
        if (d == nullptr) {
            if (g_get_monotonic_time() < p->give_up) return G_SOURCE_CONTINUE;
            answer("none");
            delete p;
            return G_SOURCE_REMOVE;
        }
        gchar* text = nullptr;
        g_object_get(d, "text", &text, nullptr);
        const char* title = gtk_window_get_title(GTK_WINDOW(d));
        answer(nlohmann::json{{"title", title ? title : ""}, {"text", text ? text : ""}}.dump());
        g_free(text);
        int response = GTK_RESPONSE_DELETE_EVENT;
        for (int i = 0; GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), i); ++i) {
            if (GTK_IS_BUTTON(b) && p->label == gtk_button_get_label(GTK_BUTTON(b))) response = i;
        }
        gtk_dialog_response(GTK_DIALOG(d), response);
        delete p;
        return G_SOURCE_REMOVE;
    }, pending);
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
    } else if (line.starts_with("click ")) {
        std::string route = line.substr(6);
        // The notifier calls the click handler off the main loop.
        std::thread([route] { the_app->notifications().handle_click(route); }).detach();
        answer("ok");
    } else if (line.starts_with("dialog ")) {
        answer_dialog(line.substr(7));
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
    the_app = &app;
    // Without a GPU under Xvfb, WebKit paints into the X window itself only
    // without compositing, so the picture shows what a person would see.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    StartupSteps steps;
#ifdef TV_PAGE_HOST_UPDATE_FIRST_DELAY_MS
    // A variant for the update tests: the first check comes sooner.
    steps.update_loop.first_delay = std::chrono::milliseconds(TV_PAGE_HOST_UPDATE_FIRST_DELAY_MS);
#endif
    static DesktopPort port(app, steps);
    GIOChannel* in = nullptr;
    // The product's own run (instance lock, start-up, shut-down), with the
    // control channel added once the window exists.
    DesktopOptions options;
    options.on_window = [&in](GtkShell& window) {
        the_shell = &window;
        in = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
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
        std::cerr << "page_host: " << end.error().text() << "\n";
        return 4;
    }
    return 0;
}
