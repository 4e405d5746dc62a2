#pragma once
// What the application's features need from the desktop shell: the window,
// events to the page, native dialogs, notifications, the system browser and
// quitting. The GTK/WebKit shell implements it; tests use a scripted one.
// Every method may be called from any thread; a blocking one blocks only its
// caller.
#include <atomic>
#include <functional>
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

// A desktop notification. `data` (a JSON object) is kept by the shell and
// handed back with the response when the user clicks the notification.
struct Notification {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string body;
    std::string category_id;
    nlohmann::json data = nlohmann::json::object();
};

// What the shell reports when the user acts on a notification; `error` is set
// when the response could not be read.
struct NotificationResponse {
    std::string id;
    std::string action_id;
    std::string category_id;
    std::string title;
    std::string subtitle;
    std::string body;
    std::string user_text;
    nlohmann::json data = nlohmann::json::object();
    std::optional<Error> error;
};
using NotificationResponseHandler = std::function<void(const NotificationResponse&)>;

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

    // Notifications; a shell without them fails every step.
    virtual Status init_notifications() { return fail("notify: not supported"); }
    // Whether the user lets the app show notifications.
    virtual Result<bool> request_notification_authorization() { return fail("notify: not supported"); }
    virtual Status send_notification(const Notification& n) {
        (void)n;
        return fail("notify: not supported");
    }
    // `handler` gets each response on a thread of its own; a later call
    // replaces the handler.
    virtual void on_notification_response(NotificationResponseHandler handler) { (void)handler; }
};

// The shell as the features find it: empty until start-up stores it, then
// the same shell for the rest of the run. Readable from any thread.
class ShellSlot {
public:
    void set(Shell& shell) { shell_.store(&shell, std::memory_order_release); }
    Shell* get() const { return shell_.load(std::memory_order_acquire); }

private:
    std::atomic<Shell*> shell_{nullptr};
};

}  // namespace tv::host
