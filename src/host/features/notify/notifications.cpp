#include "host/features/notify/notifications.hpp"

namespace tv::host::notify {
namespace {

void deliver_click(const ClickHandler& on_click, const NotificationResponse& response) {
    if (response.error) return;
    if (!response.data.is_object()) return;
    auto route = response.data.find("route");
    if (route == response.data.end() || !route->is_string()) return;
    const auto& text = route->get_ref<const std::string&>();
    if (text.empty()) return;
    on_click(text);
}

}  // namespace

Status Notifications::init(Shell& shell, ClickHandler on_click) {
    std::lock_guard lock(init_mu_);
    if (init_result_) return *init_result_;
    init_result_ = shell.init_notifications();
    if (*init_result_) {
        shell.on_notification_response(
            [on_click = std::move(on_click)](const NotificationResponse& r) { deliver_click(on_click, r); });
    }
    return *init_result_;
}

Status Notifications::ensure_authorized(Shell& shell) {
    std::lock_guard lock(auth_mu_);
    if (!auth_asked_) {
        auth_asked_ = true;
        auto granted = shell.request_notification_authorization();
        // A request that failed counts as a refusal from now on.
        auth_granted_ = granted && *granted;
        if (!granted) return fail(Error::prefixed("notify: request authorization: ", granted.error()));
    }
    if (!auth_granted_) return fail(kNotAuthorized);
    return {};
}

Status Notifications::notify(Shell& shell, const std::string& title, const std::string& body,
                             const std::string& route) {
    if (auto st = ensure_authorized(shell); !st) return st;
    auto id = new_id(fill_);
    if (!id) return fail(id.error());
    Notification n;
    n.id = std::move(*id);
    n.title = title;
    n.body = body;
    // One on screen per place (the route without its query): a chat's newer
    // message replaces its earlier one. The shell reads the group from here.
    n.data = nlohmann::json::object({{"route", route}, {"group", route.substr(0, route.find('?'))}});
    return shell.send_notification(n);
}

}  // namespace tv::host::notify
