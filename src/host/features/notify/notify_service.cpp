/*
 * Looks the shell up in its slot on each call, so start and Notify fail with "notify: not ready"
 * while the slot is empty, and a click arriving then is dropped.
 */
#include "host/features/notify/notify_service.hpp"

namespace tv::host::notify {

Status NotifyService::start() {
    Shell* sh = shell_.get();
    if (sh == nullptr) return fail("notify: not ready");
    // The handler captures this, so the service must outlive the shell's use of it.
    return notifications_.init(*sh, [this](const std::string& route) { handle_click(route); });
}

Status NotifyService::Notify(const std::string& title, const std::string& body, const std::string& route) {
    Shell* sh = shell_.get();
    if (sh == nullptr) return fail("notify: not ready");
    return notifications_.notify(*sh, title, body, route);
}

void NotifyService::handle_click(const std::string& route) {
    Shell* sh = shell_.get();
    if (sh == nullptr) return;
    sh->restore_and_show();
    sh->emit("navigate", nlohmann::json::array({route}));
}

}  // namespace tv::host::notify
