/*
 * Builds GTK message boxes and file choosers and returns while they are still on screen; the
 * answer arrives later through the caller's callback. Every dialog ends up in show_and_answer,
 * which ties a small waiting record to the widget and listens for both its response and its
 * destruction. Whichever comes first supplies the answer and the other then finds it already
 * given. The choosers share one way of reading a path, while message boxes turn the response
 * number back into a button label.
 */
#include "host/shell/gtk/dialogs.hpp"

#include "host/shell/gtk/file_filter.hpp"

namespace tv::host::shell {
namespace {

GtkMessageType message_type(DialogKind kind) {
    switch (kind) {
        case DialogKind::Warning: return GTK_MESSAGE_WARNING;
        case DialogKind::Error: return GTK_MESSAGE_ERROR;
        case DialogKind::Question: return GTK_MESSAGE_QUESTION;
        case DialogKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

// One shown dialog's wait for its answer. Owned by the dialog: freed with it.
struct Pending {
    DialogDone done;
    std::function<std::string(GtkDialog*, int)> answer;  // from a response
    std::string dismissed;                               // when destroyed unanswered
    bool answered = false;

    // The flag is set before `done` runs, so if the callback itself brings the dialog down, the
    // destroy handler's call returns here and `done` is not run twice.
    void give(std::string a) {
        if (answered) return;
        answered = true;
        done(std::move(a));
    }
};

// Shows `dialog` and gives its answer through `done`: on its first response
// (after which it is destroyed), or `dismissed` if it is destroyed first.
void show_and_answer(GtkWidget* dialog, DialogDone done, std::function<std::string(GtkDialog*, int)> answer,
                     std::string dismissed) {
    auto* pending = new Pending{std::move(done), std::move(answer), std::move(dismissed)};
    // The dialog's finalization frees the record, which comes after its "destroy" handlers, so
    // both handlers below can still use the pointer.
    g_object_set_data_full(G_OBJECT(dialog), "tv-pending-answer", pending,
                           [](gpointer p) { delete static_cast<Pending*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                         auto* waiting = static_cast<Pending*>(p);
                         // Read while the dialog is intact: a chooser can no longer tell its file
                         // name once destroyed.
                         std::string a = waiting->answer(d, response);
                         // Gone from the screen before the asker hears the answer.
                         gtk_widget_hide(GTK_WIDGET(d));
                         waiting->give(std::move(a));
                         // This fires the "destroy" handler below, whose dismissed answer is
                         // dropped because `answered` is already set.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* waiting = static_cast<Pending*>(p);
                         waiting->give(waiting->dismissed);
                     }),
                     pending);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The choosers are created without flags, so it is set here for them too. When the parent
    // goes, the dialog is destroyed with it and the asker gets the dismissed answer.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
}

void show_chooser(GtkWidget* dialog, DialogDone done) {
    show_and_answer(dialog, std::move(done),
                    [](GtkDialog* d, int response) {
                        std::string out;
                        // Cancel, Escape and closing the window all give the empty string, the
                        // same as a dialog destroyed unanswered.
                        if (response != GTK_RESPONSE_ACCEPT) return out;
                        // The name is null when the choice has no local path, and the answer then
                        // stays empty. The string belongs to the caller, hence the g_free.
                        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                            out = name;
                            g_free(name);
                        }
                        return out;
                    },
                    "");
}

GtkWidget* chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, const char* accept) {
    return gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                       GTK_RESPONSE_ACCEPT, nullptr);
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const MessageDialog& d, DialogDone done) {
    // The message goes in as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    // With no buttons given, a single "OK" is added and its label becomes the answer.
    std::vector<std::string> buttons = d.buttons.empty() ? std::vector<std::string>{"OK"} : d.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The response id is the button's index. GTK's own ids are negative, so the two cannot be
        // confused: with {"Yes", "No"}, pressing "No" gives 1, while closing the window gives
        // GTK_RESPONSE_DELETE_EVENT (-4) and so the cancel label.
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
        if (buttons[i] == d.default_button) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
    }
    // Closed by Escape or the window manager: the cancel button's answer.
    show_and_answer(dialog, std::move(done),
                    [buttons, cancel = d.cancel_button](GtkDialog*, int response) {
                        if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) return buttons[response];
                        return cancel;
                    },
                    d.cancel_button);
}

void show_open_file_dialog(GtkWindow* parent, const OpenFileDialog& d, DialogDone done) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    // The chooser takes over the filter's floating reference, so nothing is released here.
    for (const auto& f : d.filters) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), make_file_filter(f));
    show_chooser(dialog, std::move(done));
}

void show_save_file_dialog(GtkWindow* parent, const SaveFileDialog& d, DialogDone done) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    // GTK asks about an existing file before it sends the accept response, so a path that arrives
    // here has been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), d.can_create_directories);
    if (!d.default_directory.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), d.default_directory.c_str());
    // Only a suggestion in the name field; the file need not exist.
    if (!d.default_filename.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), d.default_filename.c_str());
    show_chooser(dialog, std::move(done));
}

void show_folder_dialog(GtkWindow* parent, const FolderDialog& d, DialogDone done) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select");
    if (!d.default_directory.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), d.default_directory.c_str());
    show_chooser(dialog, std::move(done));
}

}  // namespace tv::host::shell
