// Desktop notifications for the page, and what a click on one does.
#include "host/app/app.hpp"

namespace tv::host {

Status App::Notify(const std::string& title, const std::string& body, const std::string& route) {
    Shell* sh = shell();
    if (sh == nullptr) return fail("notify: not ready");
    return notifications_.notify(*sh, title, body, route);
}

// The window comes forward first, so the page is on screen when it moves to
// the route; the page is not waited for.
void App::handle_notification_click(const std::string& route) {
    Shell* sh = shell();
    if (sh == nullptr) return;
    sh->restore_and_show();
    sh->emit("navigate", nlohmann::json::array({route}));
}

}  // namespace tv::host
