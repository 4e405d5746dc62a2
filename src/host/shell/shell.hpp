#pragma once
// What the application needs from the desktop shell: the window, events to
// the page, native dialogs, notifications, the system browser and quitting.
// The GTK/WebKit shell implements it; tests use a scripted one. Every method
// may be called from any thread; a blocking one blocks only its caller.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::host {

enum class DialogKind { Info, Warning, Error, Question };

struct MessageDialog {
    DialogKind kind = DialogKind::Info;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // labels, in order
    std::string default_button;
    std::string cancel_button;
};

struct FileFilter {
    std::string display_name;
    std::string pattern;  // e.g. "*.png;*.jpg"
};

struct OpenFileDialog {
    std::string title;
    std::vector<FileFilter> filters;
};

struct SaveFileDialog {
    std::string title;
    std::string default_directory;
    std::string default_filename;
    bool can_create_directories = true;
};

struct FolderDialog {
    std::string title;
    std::string default_directory;
};

// A desktop notification; a click on it gives `data` back to the handler
// registered with init_notifications.
struct Notification {
    std::string title;
    std::string body;
    std::map<std::string, std::string> data;
};
using NotificationClick = std::function<void(const std::map<std::string, std::string>& data)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Restores the main window if minimised, then shows and raises it.
    virtual void restore_and_show() = 0;
    // Delivers an event to every listener the page registered for its name.
    virtual void emit(const std::string& event, const nlohmann::json& args) = 0;

    // Dialogs: the chosen label / path, or "" when dismissed.
    virtual Result<std::string> message_dialog(const MessageDialog& d) = 0;
    virtual Result<std::string> open_file_dialog(const OpenFileDialog& d) = 0;
    virtual Result<std::string> save_file_dialog(const SaveFileDialog& d) = 0;
    virtual Result<std::string> folder_dialog(const FolderDialog& d) = 0;

    virtual void open_in_browser(const std::string& url) = 0;
    virtual void quit() = 0;

    // Notifications; a shell without them fails both.
    virtual Status init_notifications(NotificationClick on_click) {
        (void)on_click;
        return fail("notify: not supported");
    }
    virtual Status notify(const Notification& n) {
        (void)n;
        return fail("notify: not supported");
    }
};

}  // namespace tv::host
