/*
 * Stands in for the window side of App in tests. What App asks for is stored in lists and
 * counters, and the dialogs take their answers from a queue the test fills beforehand. One mutex
 * guards all of this state, because App may call from a different thread than the one the test
 * reads on.
 */
#pragma once
// A shell for driving App without a window: records what App asked of it and
// answers dialogs from a script.
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/shell/shell.hpp"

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
    // The four dialog kinds share one list of titles and one queue of answers. The answers must
    // therefore be queued in the order the dialogs will open, whatever their kind.
    Result<std::string> message_dialog(const MessageDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(d.title);
        return next_answer();
    }
    Result<std::string> open_file_dialog(const OpenFileDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(d.title);
        return next_answer();
    }
    Result<std::string> save_file_dialog(const SaveFileDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(d.title);
        return next_answer();
    }
    Result<std::string> folder_dialog(const FolderDialog& d) override {
        std::lock_guard lock(mu_);
        dialogs_.push_back(d.title);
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

    void answer_next(std::string a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
    }
    // Returns a copy made under the lock, so the caller can walk through it while App goes on
    // emitting.
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    int shows() const {
        std::lock_guard lock(mu_);
        return shows_;
    }

private:
    // The caller must already hold mu_; locking it again here would deadlock, as the mutex is not
    // recursive. With "/a" as the only queued answer, the first dialog gets "/a" and the next gets
    // empty text.
    std::string next_answer() {
        if (answers_.empty()) return "";
        auto a = answers_.front();
        answers_.pop_front();
        return a;
    }
    // Mutable so that the const readers can lock it.
    mutable std::mutex mu_;
    std::vector<Event> events_;
    std::vector<std::string> dialogs_;
    std::vector<std::string> opened_;
    std::deque<std::string> answers_;
    int shows_ = 0;
    int quits_ = 0;
};

}  // namespace tv::host::testing
