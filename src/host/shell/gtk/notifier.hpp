#pragma once
// Desktop notifications through the session's notification server. A click
// on a notification (its default action) reports the notification, with the
// data it was sent with, to the response handler on a thread of its own.
#include <memory>
#include <mutex>

#include "host/base/shell_api/shell.hpp"

namespace tv::host::shell {

// Where responses go; shared with the notifications still on screen, so a
// handler set after they were sent still gets their clicks.
class ResponseSlot {
public:
    void set(NotificationResponseHandler handler) {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
    }
    NotificationResponseHandler get() const {
        std::lock_guard lock(mu_);
        return handler_;
    }

private:
    mutable std::mutex mu_;
    NotificationResponseHandler handler_;
};

class Notifier {
public:
    static Result<std::unique_ptr<Notifier>> create(std::shared_ptr<ResponseSlot> responses);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Main thread only.
    Status show(const Notification& n);

private:
    explicit Notifier(std::shared_ptr<ResponseSlot> responses) : responses_(std::move(responses)) {}
    std::shared_ptr<ResponseSlot> responses_;
};

}  // namespace tv::host::shell
