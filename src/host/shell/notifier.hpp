#pragma once
// Desktop notifications through the session's notification server. A click
// on a notification (its default action) calls the registered handler with
// the notification's data, on a thread of its own.
#include <memory>
#include <mutex>
#include <vector>

#include "host/shell/shell.hpp"

namespace tv::host::shell {

class Notifier {
public:
    static Result<std::unique_ptr<Notifier>> create(NotificationClick on_click);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Main thread only.
    Status show(const Notification& n);

private:
    explicit Notifier(NotificationClick on_click) : on_click_(std::move(on_click)) {}
    NotificationClick on_click_;
};

}  // namespace tv::host::shell
