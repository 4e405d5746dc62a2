#pragma once
// The Shell the application runs in: a GTK window holding a WebKit web view
// that shows the compiled-in page, the bridge through which the page calls
// the application, and the native services (dialogs, notifications, the
// system browser). Built and used on the GTK main thread; the Shell methods
// themselves may be called from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/shell/assets/asset_router.hpp"
#include "host/shell/bridge/calls_in_flight.hpp"
#include "host/shell/gtk/color_scheme.hpp"
#include "host/shell/gtk/dialogs.hpp"
#include "host/shell/gtk/g_ref.hpp"
#include "host/shell/gtk/notifier.hpp"
#include "host/shell/gtk/window_keeper.hpp"
#include "host/base/shell_api/app_port.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host::shell {

struct WindowOptions {
    std::filesystem::path data_dir;  // the web view's user data
    std::string start_path = "/";    // where the page opens
    // Opens a link outside the app; the default hands it to the desktop.
    std::function<void(const std::string&)> open_external;
    // Where the window keeps its place and the last folder saved into for
    // the next run; empty: nothing is kept.
    std::filesystem::path memory_file;
};

class GtkShell : public Shell {
public:
    // Creates the window and starts loading the page; main thread only.
    GtkShell(AppPort& app, const PageTree& tree, WindowOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    GtkWindow* window() const { return window_; }
    // Shut-down: the page's calls are refused from now on ...
    void stop_calls() { calls_->close(); }
    // ... and those running are waited for, up to `bound`; true when none is
    // left running.
    bool wait_for_calls(std::chrono::milliseconds bound) { return calls_->wait_idle(bound); }
    WebKitWebView* web_view() const { return view_; }

    void restore_and_show() override;
    void emit(const std::string& event, const nlohmann::json& args) override;
    Result<std::string> message_dialog(const MessageDialog& d) override;
    Result<std::string> open_file_dialog(const OpenFileDialog& d) override;
    Result<std::string> save_file_dialog(const SaveFileDialog& d) override;
    Result<std::string> folder_dialog(const FolderDialog& d) override;
    void open_in_browser(const std::string& url) override;
    void quit() override;
    Status init_notifications() override;
    Result<bool> request_notification_authorization() override;
    Status send_notification(const Notification& n) override;
    void on_notification_response(NotificationResponseHandler handler) override;

private:
    struct DialogWait;
    // Shows a dialog on the main loop and waits for its answer; `dismissed`
    // when the window closes first. Any thread but the main one.
    Result<std::string> ask(std::function<void(GtkWindow*, DialogDone)> show, std::string dismissed);
    // Ends every dialog wait: the window is gone.
    void end_dialog_waits();
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    void handle_message(const std::string& text, JSCContext* context, WebKitScriptMessageReply* reply);
    void run_runtime_op(const std::string& name, const nlohmann::json& args);
    void build_window();
    void install_bridge();
    // Wraps a save dialog's answer: the folder it went to is remembered.
    DialogDone remembering(DialogDone done, bool answer_is_folder);

    AppPort& app_;
    WindowOptions options_;
    std::string key_;  // known only to the bridge script in our own top-level document
    std::unique_ptr<AssetRouter> router_;
    GRef<WebKitWebContext> context_;
    GRef<WebKitUserContentManager> content_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<CallsInFlight> calls_ = std::make_shared<CallsInFlight>();
    std::shared_ptr<ResponseSlot> responses_ = std::make_shared<ResponseSlot>();
    std::unique_ptr<Notifier> notifier_;  // main thread only
    std::unique_ptr<WindowKeeper> keeper_;  // main thread only
    std::unique_ptr<ColorScheme> scheme_;   // main thread only
    std::mutex dialogs_mutex_;
    bool closed_ = false;  // no more dialogs once the window is gone
    std::vector<std::shared_ptr<DialogWait>> waits_;
};

}  // namespace tv::host::shell
