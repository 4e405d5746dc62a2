/*
 * Each call App makes is counted or stored under one mutex, so App may call from several threads
 * while the test reads. The test queues dialog answers beforehand and each dialog takes the one at
 * the front, while notification calls return set results that stay until they are scripted again.
 * Authorization requests can be held at a gate, which lets a test act while App is still waiting.
 * The readers return copies, so a snapshot does not change under the test.
 */
#pragma once
// A shell for driving App without a window: records what App asked of it and
// answers dialogs from a script.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/base/shell_api/shell.hpp"

namespace tv::host::testing {

class ScriptedShell : public Shell {
public:
    struct Event {
        std::string name;
        nlohmann::json args;
    };

    void restore_and_show() override {
        std::lock_guard lock(mu_);
        ++shows_;
    }
    void emit(const std::string& event, const nlohmann::json& args) override {
        std::lock_guard lock(mu_);
        events_.push_back({event, args});
    }
    Result<std::string> message_dialog(const MessageDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(seen("message", d.title));
        return next_answer();
    }
    Result<std::string> open_file_dialog(const OpenFileDialog& d) override {
        std::lock_guard lock(mu_);
        // The reference is good only until dialogs_ grows again; holding mu_ to the end of the
        // call keeps other dialogs from appending meanwhile.
        auto& s = dialogs_.emplace_back(seen("open", d.title));
        s.filters = d.filters;
        return next_answer();
    }
    Result<std::string> save_file_dialog(const SaveFileDialog& d) override {
        std::lock_guard lock(mu_);
        auto& s = dialogs_.emplace_back(seen("save", d.title, d.default_directory));
        s.default_filename = d.default_filename;
        s.can_create_directories = d.can_create_directories;
        return next_answer();
    }
    Result<std::string> folder_dialog(const FolderDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(seen("folder", d.title, d.default_directory));
        return next_answer();
    }
    void open_in_browser(const std::string& url) override {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
    }
    void quit() override {
        std::lock_guard lock(mu_);
        ++quits_;
    }

    // Notifications: set-up and authorization answer as scripted; sent
    // notifications are recorded; respond() plays a click back.
    Status init_notifications() override {
        std::lock_guard lock(mu_);
        ++note_inits_;
        return note_init_result_;
    }
    Result<bool> request_notification_authorization() override {
        // A unique_lock, because the wait below has to release mu_ while it blocks; otherwise
        // open_authorization() could never get in to open the gate.
        std::unique_lock lock(mu_);
        // Counted before the wait, so wait_for_authorization_requests() also sees a request that
        // is still held.
        ++auth_requests_;
        // The gate and the request counter share this condition variable, so everyone is woken and
        // rechecks their own condition; waking just one could pick the wrong waiter.
        changed_.notify_all();
        changed_.wait(lock, [&] { return auth_open_; });
        // Read after the gate opens, so script_notifications() called while a request is held
        // still decides its answer.
        return auth_answer_;
    }
    Status send_notification(const Notification& n) override {
        std::lock_guard lock(mu_);
        sent_.push_back(n);
        return send_result_;
    }
    void on_notification_response(NotificationResponseHandler handler) override {
        std::lock_guard lock(mu_);
        response_handler_ = std::move(handler);
    }

    // Replaces all three results together: leaving out `send` puts a default Status back over one
    // scripted earlier.
    void script_notifications(Status init, Result<bool> auth, Status send = {}) {
        std::lock_guard lock(mu_);
        note_init_result_ = std::move(init);
        auth_answer_ = std::move(auth);
        send_result_ = std::move(send);
    }
    // Authorization requests wait until open_authorization() (open at first).
    void hold_authorization() {
        std::lock_guard lock(mu_);
        auth_open_ = false;
    }
    void open_authorization() {
        std::lock_guard lock(mu_);
        auth_open_ = true;
        changed_.notify_all();
    }
    // `n` is the total since the shell was made, not the number of new requests: after two earlier
    // ones, waiting for the next takes n = 3. Returns at once when the total is already reached.
    void wait_for_authorization_requests(int n) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return auth_requests_ >= n; });
    }
    int note_inits() const {
        std::lock_guard lock(mu_);
        return note_inits_;
    }
    int auth_requests() const {
        std::lock_guard lock(mu_);
        return auth_requests_;
    }
    std::vector<Notification> sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }
    // False when nobody registered for responses.
    bool respond(const NotificationResponse& r) {
        // The handler is copied out and called with mu_ released, because it may call back into
        // this shell, and locking the same std::mutex again on one thread would deadlock.
        NotificationResponseHandler h;
        {
            std::lock_guard lock(mu_);
            h = response_handler_;
        }
        if (!h) return false;
        h(r);
        return true;
    }

    // Dialogs answer in order: a path or label ("" = dismissed), or a failure.
    void answer_next(std::string a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
    }
    void fail_next_dialog(std::string error) {
        std::lock_guard lock(mu_);
        // A failure takes its place in the same queue as the answers, so the order of the
        // answer_next() and fail_next_dialog() calls decides which dialog fails.
        answers_.push_back(fail(std::move(error)));
    }
    // What each dialog shown so far asked for, in order.
    struct DialogSeen {
        std::string kind;  // "message", "open", "save", "folder"
        std::string title;
        std::string default_directory;
        std::string default_filename;
        std::vector<FileFilter> filters;
        bool can_create_directories = false;
    };
    std::vector<DialogSeen> dialogs() const {
        std::lock_guard lock(mu_);
        return dialogs_;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    int shows() const {
        std::lock_guard lock(mu_);
        return shows_;
    }

private:
    static DialogSeen seen(std::string kind, std::string title, std::string dir = "") {
        DialogSeen s;
        s.kind = std::move(kind);
        s.title = std::move(title);
        s.default_directory = std::move(dir);
        return s;
    }
    // Call with mu_ held. An empty queue counts as a dismissed dialog: with just "/tmp/a" queued,
    // the first dialog gets "/tmp/a" and the second gets "".
    Result<std::string> next_answer() {
        if (answers_.empty()) return "";
        auto a = answers_.front();
        answers_.pop_front();
        return a;
    }
    // Guards all the fields below; mutable so that the const readers can lock it.
    mutable std::mutex mu_;
    std::vector<Event> events_;
    std::vector<DialogSeen> dialogs_;
    std::vector<std::string> opened_;
    std::deque<Result<std::string>> answers_;
    int shows_ = 0;
    int quits_ = 0;

    std::condition_variable changed_;
    Status note_init_result_;
    Result<bool> auth_answer_ = true;
    Status send_result_;
    bool auth_open_ = true;
    int note_inits_ = 0;
    int auth_requests_ = 0;
    std::vector<Notification> sent_;
    NotificationResponseHandler response_handler_;
};

}  // namespace tv::host::testing
