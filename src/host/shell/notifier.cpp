/*
 * Shows desktop notifications through libnotify and passes a click to the handler given to create.
 * Each notification carries its own copy of the handler and its data, so a click reads nothing
 * from the Notifier object.
 */
#include "host/shell/notifier.hpp"

#include <libnotify/notify.h>

#include <thread>

namespace tv::host::shell {
namespace {

struct ClickData {
    NotificationClick on_click;
    std::map<std::string, std::string> data;
};

void on_default_action(NotifyNotification* n, char*, gpointer user) {
    // The thread gets copies because the ClickData may be freed with the notification while the
    // handler still runs.
    auto* click = static_cast<ClickData*>(user);
    // The handler may call back into the shell, which waits on this loop.
    std::thread([on_click = click->on_click, data = click->data] { on_click(data); }).detach();
    notify_notification_close(n, nullptr);
}

}  // namespace

Result<std::unique_ptr<Notifier>> Notifier::create(NotificationClick on_click) {
    if (!notify_is_initted() && !notify_init("Tessivane")) return fail("notify: cannot reach the notification service");
    return std::unique_ptr<Notifier>(new Notifier(std::move(on_click)));
}

Notifier::~Notifier() {
    if (notify_is_initted()) notify_uninit();
}

Status Notifier::show(const Notification& n) {
    NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
    notify_notification_set_app_name(note, "Tessivane");
    // The notification owns the ClickData and frees it through the last lambda, whether it was
    // closed or never shown.
    notify_notification_add_action(
        note, "default", "Open", on_default_action, new ClickData{on_click_, n.data},
        [](gpointer p) { delete static_cast<ClickData*>(p); });
    // Dropping our reference once the server closes it frees the action data.
    g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }),
                     nullptr);
    GError* err = nullptr;
    // A notification that failed to show cannot count on a closed signal, so its reference is
    // dropped here. The message is copied before g_clear_error frees it.
    if (!notify_notification_show(note, &err)) {
        std::string text = err ? err->message : "unknown error";
        g_clear_error(&err);
        g_object_unref(note);
        return fail("notify: " + text);
    }
    return {};
}

}  // namespace tv::host::shell
