#pragma once
// Keeps the window's memory for the profile (window_memory.hpp): puts the
// window back where it was, fitted to the screen it is on now, follows its
// moves and resizes, and knows where the save dialogs start: the folder
// last saved into, else the user's Downloads folder. The memory is written
// when it changes folder and when the window goes. Main thread only.
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "host/shell/gtk/window_memory.hpp"

namespace tv::host::shell {

class WindowKeeper {
public:
    // `file` empty: nothing is read or written, every start is a first one.
    explicit WindowKeeper(std::filesystem::path file);
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // Before the window is shown: its remembered place (the initial size
    // stays for a first start), and from now on its moves are followed.
    void attach(GtkWindow* window, int min_width, int min_height);
    // The window is going: what it last was is written.
    void window_gone();

    // Where a save dialog without a folder of its own starts.
    std::string start_folder() const;
    // A save went to `folder`: the next dialog starts there.
    void saved_into(const std::filesystem::path& folder);

private:
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void write() const;

    std::filesystem::path file_;
    WindowMemory memory_;
    GtkWindow* window_ = nullptr;
};

// The user's Downloads folder (XDG), else ~/Downloads, else the home folder.
std::string downloads_folder();

}  // namespace tv::host::shell
