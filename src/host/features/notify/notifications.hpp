#pragma once
// Desktop notifications shown for the page. Each carries the page's route;
// a click on one brings the route back to the click handler. The user is
// asked at most once whether notifications may be shown, at the first one.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/random.hpp"
#include "host/features/notify/id.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host::notify {

inline constexpr Sentinel kNotAuthorized{"notify: not authorized"};

// Called with the route of a clicked notification; never with an empty one.
using ClickHandler = std::function<void(const std::string& route)>;

// One per application (the application object lives as long as the process).
class Notifications {
public:
    explicit Notifications(RandomFill fill = random_fill) : fill_(std::move(fill)) {}
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Sets up the shell's notifications and, if that worked, routes clicks to
    // `on_click`. Only the first call does anything; every call returns its
    // outcome.
    Status init(Shell& shell, ClickHandler on_click);

    // Shows a notification whose click gives back `route` (may be empty: then
    // the click does nothing). Any thread.
    Status notify(Shell& shell, const std::string& title, const std::string& body, const std::string& route);

private:
    Status ensure_authorized(Shell& shell);

    RandomFill fill_;

    std::mutex init_mu_;  // guards init_result_
    std::optional<Status> init_result_;

    std::mutex auth_mu_;  // guards the two below; held across the one request to the shell
    bool auth_asked_ = false;
    bool auth_granted_ = false;
};

}  // namespace tv::host::notify
