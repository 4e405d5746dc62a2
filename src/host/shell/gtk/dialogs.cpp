#include "host/shell/gtk/dialogs.hpp"

#include <sstream>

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

std::string chooser_result(GtkWidget* dialog) {
    std::string out;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            out = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return out;
}

GtkWidget* chooser(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, const char* accept) {
    return gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                       GTK_RESPONSE_ACCEPT, nullptr);
}

}  // namespace

std::string run_message_dialog(GtkWindow* parent, const MessageDialog& d) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    std::vector<std::string> buttons = d.buttons.empty() ? std::vector<std::string>{"OK"} : d.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
        if (buttons[i] == d.default_button) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
    }
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) return buttons[response];
    // Closed by Escape or the window manager: the cancel button's answer.
    return d.cancel_button;
}

std::string run_open_file_dialog(GtkWindow* parent, const OpenFileDialog& d) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    for (const auto& f : d.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.display_name.c_str());
        std::stringstream patterns(f.pattern);
        std::string one;
        while (std::getline(patterns, one, ';'))
            if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    return chooser_result(dialog);
}

std::string run_save_file_dialog(GtkWindow* parent, const SaveFileDialog& d) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), d.can_create_directories);
    if (!d.default_directory.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), d.default_directory.c_str());
    if (!d.default_filename.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), d.default_filename.c_str());
    return chooser_result(dialog);
}

std::string run_folder_dialog(GtkWindow* parent, const FolderDialog& d) {
    GtkWidget* dialog = chooser(parent, d.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select");
    if (!d.default_directory.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), d.default_directory.c_str());
    return chooser_result(dialog);
}

}  // namespace tv::host::shell
