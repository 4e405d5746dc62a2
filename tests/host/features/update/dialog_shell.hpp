#pragma once
// A scripted shell whose message dialogs wait for the test's answer, as a
// person's would, and that records every dialog and quit request.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_shell.hpp"

namespace tv::host::update::testing {

class DialogShell : public host::testing::ScriptedShell {
public:
    Result<std::string> message_dialog(const MessageDialog& d) override {
        std::unique_lock lock(mu_);
        shown_.push_back(d);
        ++open_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !answers_.empty() || standing_answer_.has_value(); });
        --open_;
        Result<std::string> a = standing_answer_ ? *standing_answer_ : answers_.front();
        if (!standing_answer_) answers_.pop_front();
        return a;
    }
    void quit() override {
        std::lock_guard lock(mu_);
        ++quits_;
    }

    // The next open (or next opened) dialog gets this answer.
    void answer(Result<std::string> a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
        changed_.notify_all();
    }
    // Every dialog from now on gets this answer at once.
    void always_answer(Result<std::string> a) {
        std::lock_guard lock(mu_);
        standing_answer_ = std::move(a);
        changed_.notify_all();
    }
    // Waits (bounded) until `n` dialogs have been shown; all shown so far.
    std::vector<MessageDialog> wait_for_dialogs(std::size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return shown_.size() >= n; });
        return shown_;
    }
    std::vector<MessageDialog> dialogs() const {
        std::lock_guard lock(mu_);
        return shown_;
    }
    int open_dialogs() const {
        std::lock_guard lock(mu_);
        return open_;
    }
    int quits() const {
        std::lock_guard lock(mu_);
        return quits_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<MessageDialog> shown_;
    std::deque<Result<std::string>> answers_;
    std::optional<Result<std::string>> standing_answer_;
    int open_ = 0;
    int quits_ = 0;
};

// Collects log lines.
class LogLines {
public:
    void add(std::string_view line) {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace tv::host::update::testing
