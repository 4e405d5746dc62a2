#pragma once
// Native dialogs, modal to the main window. Main thread only: GtkShell
// carries calls from other threads here.
#include <gtk/gtk.h>

#include "host/shell_api/shell.hpp"

namespace tv::host::shell {

std::string run_message_dialog(GtkWindow* parent, const MessageDialog& d);
std::string run_open_file_dialog(GtkWindow* parent, const OpenFileDialog& d);
std::string run_save_file_dialog(GtkWindow* parent, const SaveFileDialog& d);
std::string run_folder_dialog(GtkWindow* parent, const FolderDialog& d);

}  // namespace tv::host::shell
