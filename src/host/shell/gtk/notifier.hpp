#pragma once
// Desktop notifications through the session's notification server. A click
// on a notification (its default action) reports the notification, with the
// data it was sent with, to the response handler on a thread of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/base/shell_api/shell.hpp"

typedef struct _NotifyNotification NotifyNotification;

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

// The body as the server is sent it: the subtitle, when there is one, opens
// it; for a server that reads the body as markup ("body-markup") every "<",
// "&" and quote is escaped, so a message shows as written and cannot carry a
// link or styling of its own. The title goes as it is: servers show it as
// plain text.
std::string notification_body(const Notification& n, bool server_reads_markup);

// The group a notification belongs to (`data`'s "group"): notifications of
// one group replace each other on screen. Empty: it stands alone.
std::string notification_group(const Notification& n);

class Notifier {
public:
    static Result<std::unique_ptr<Notifier>> create(std::shared_ptr<ResponseSlot> responses);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Main thread only. A notification of a group one is still on screen
    // for replaces that one in place.
    Status show(const Notification& n);

    // The server's id of the group's notification on screen; 0 when none.
    // Main thread only.
    std::uint32_t shown_id(const std::string& group) const;

    // The group's notifications on screen, each with a reference of ours
    // that their "closed" signal drops.
    using Shown = std::map<std::string, NotifyNotification*>;

private:
    explicit Notifier(std::shared_ptr<ResponseSlot> responses) : responses_(std::move(responses)) {}
    std::shared_ptr<ResponseSlot> responses_;
    std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
};

}  // namespace tv::host::shell
