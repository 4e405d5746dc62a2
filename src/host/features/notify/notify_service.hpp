#pragma once
// The notifications feature as the application owns it: desktop
// notifications shown for the page, and what a click on one does (the window
// comes forward and the page is sent to the notification's route).
#include <string>

#include "common/error.hpp"
#include "host/features/notify/notifications.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host::notify {

class NotifyService {
public:
    explicit NotifyService(const ShellSlot& shell) : shell_(shell) {}
    NotifyService(const NotifyService&) = delete;
    NotifyService& operator=(const NotifyService&) = delete;

    // Sets up the shell's notifications with clicks routed to handle_click;
    // start-up logs the error and runs on without click handling.
    Status start();

    Status Notify(const std::string& title, const std::string& body, const std::string& route);

    // The window comes forward first, so the page is on screen when it moves
    // to the route; the page is not waited for.
    void handle_click(const std::string& route);

private:
    const ShellSlot& shell_;
    Notifications notifications_;
};

}  // namespace tv::host::notify
