// The desktop program as the end-to-end tests drive it
// (support/window_host.hpp: the real App, window, page and agent under the
// single-instance lock of its profile, with the js, shot and quit commands),
// plus:
//   pick <path>    the next open-file dialog gets <path> and is accepted, as a
//                  person would do it; answers "ok" at once
//   save <path>    the same for the next save dialog (folder and name)
//   xid            the window's X id, for the window manager and xdotool
// The MLS methods stop the program where TESSIVANE_MLS_CRASH says, as the
// program's own start-up arranges.
// Every line it writes begins with "@@ ": services started on the profile's
// bus write to the same output, and the tests skip their lines.
#include <filesystem>
#include <optional>
#include <string>

#include "support/window_host.hpp"

// After our headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>

namespace {

using tv::test::window_host::answer;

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

bool command(const std::string& line) {
    if (line.starts_with("pick ")) {
        armed = DialogAnswer{GTK_FILE_CHOOSER_ACTION_OPEN, line.substr(5)};
        answer("ok");
    } else if (line.starts_with("save ")) {
        armed = DialogAnswer{GTK_FILE_CHOOSER_ACTION_SAVE, line.substr(5)};
        answer("ok");
    } else if (line == "xid") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(tv::test::window_host::shell().window()));
        answer(gdk ? std::to_string(gdk_x11_window_get_xid(gdk)) : "0");
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    tv::test::window_host::Options options;
    options.name = "e2e_host";
    options.answer_prefix = "@@ ";
    options.command = command;
    options.on_window = [] { g_timeout_add(50, answer_dialogs, nullptr); };
    options.steps = [](tv::host::StartupSteps& steps) { steps.mls_fault_point = tv::host::crash_if_named; };
    return tv::test::window_host::run(std::move(options));
}
