// The desktop program as the page tests need it (support/window_host.hpp:
// the real App, window and page under the single-instance lock, with the
// js, shot and quit commands), plus:
//   click <route>    what a click on a desktop notification carrying <route>
//                    does; answers "ok"
//   dialog <label>   waits (up to 60 s) for a message dialog and presses its
//                    button <label> (no such button: closes the dialog);
//                    answers with {"title", "text"} as JSON, or "none"
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/features/notify/notify_service.hpp"
#include "support/window_host.hpp"

namespace {

using tv::test::window_host::answer;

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

bool command(const std::string& line) {
    if (line.starts_with("click ")) {
        std::string route = line.substr(6);
        // The notifier calls the click handler off the main loop.
        std::thread([route] { tv::test::window_host::app().notifications().handle_click(route); }).detach();
        answer("ok");
    } else if (line.starts_with("dialog ")) {
        answer_dialog(line.substr(7));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    tv::test::window_host::Options options;
    options.name = "page_host";
    options.command = command;
#ifdef TV_PAGE_HOST_UPDATE_FIRST_DELAY_MS
    // A variant for the update tests: the first check comes sooner.
    options.steps = [](tv::host::StartupSteps& steps) {
        steps.update_loop.first_delay = std::chrono::milliseconds(TV_PAGE_HOST_UPDATE_FIRST_DELAY_MS);
    };
#endif
    return tv::test::window_host::run(std::move(options));
}
