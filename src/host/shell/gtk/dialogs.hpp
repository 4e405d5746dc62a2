#pragma once
// Native dialogs, modal to the main window. They are shown without a nested
// main loop: each show_* returns at once and `done` gets the answer later, on
// the main loop, when the dialog answers or is destroyed unanswered (with its
// parent, say). A nested loop here would let the page's bridge traffic and
// WebKit's own callbacks run inside whatever main-loop callback opened the
// dialog. Main thread only: GtkShell carries calls from other threads here.
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "host/base/shell_api/shell.hpp"

namespace tv::host::shell {

// Called exactly once with the dialog's answer.
using DialogDone = std::function<void(std::string answer)>;

// The answer is the label of the button pressed; the cancel button's label
// when the dialog is dismissed.
void show_message_dialog(GtkWindow* parent, const MessageDialog& d, DialogDone done);
// The answer is the chosen path; empty when the dialog is dismissed.
void show_open_file_dialog(GtkWindow* parent, const OpenFileDialog& d, DialogDone done);
void show_save_file_dialog(GtkWindow* parent, const SaveFileDialog& d, DialogDone done);
void show_folder_dialog(GtkWindow* parent, const FolderDialog& d, DialogDone done);

}  // namespace tv::host::shell
