#include "host/shell/gtk/notifier.hpp"

#include "host/shell/gtk/g_ref.hpp"

#include <libnotify/notify.h>

#include <thread>

namespace tv::host::shell {
namespace {

struct Sent {
    std::shared_ptr<ResponseSlot> responses;
    Notification notification;
};

void on_default_action(NotifyNotification* n, char* action, gpointer user) {
    auto* sent = static_cast<Sent*>(user);
    if (auto handler = sent->responses->get()) {
        const Notification& note = sent->notification;
        NotificationResponse response{note.id,   action ? action : "", note.category_id, note.title, note.subtitle,
                                      note.body, "",                   note.data,        std::nullopt};
        // The handler may call back into the shell, which waits on this loop.
        std::thread([handler = std::move(handler), response = std::move(response)] { handler(response); }).detach();
    }
    notify_notification_close(n, nullptr);
}

bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* it = caps; it && !found; it = it->next) {
        found = g_strcmp0(static_cast<const char*>(it->data), "body-markup") == 0;
    }
    g_list_free_full(caps, g_free);
    return found;
}

}  // namespace

std::string notification_body(const Notification& n, bool server_reads_markup) {
    // The server has one line of heading: a subtitle, when there is one,
    // opens the body.
    const std::string body = n.subtitle.empty() ? n.body : n.subtitle + "\n" + n.body;
    if (!server_reads_markup) return body;
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

Result<std::unique_ptr<Notifier>> Notifier::create(std::shared_ptr<ResponseSlot> responses) {
    if (!notify_is_initted() && !notify_init("Tessivane")) return fail("notify: cannot reach the notification service");
    return std::unique_ptr<Notifier>(new Notifier(std::move(responses)));
}

Notifier::~Notifier() {
    if (notify_is_initted()) notify_uninit();
}

namespace {

// Where a notification of a group is kept while on screen; it leaves when
// the server closes it.
struct Closing {
    std::weak_ptr<Notifier::Shown> shown;
    std::string group;
};

void add_open_action(NotifyNotification* note, const std::shared_ptr<ResponseSlot>& responses, const Notification& n) {
    // "default" is the action a click on the notification itself invokes.
    notify_notification_add_action(
        note, "default", "Open", on_default_action, new Sent{responses, n},
        [](gpointer p) { delete static_cast<Sent*>(p); });
}

Status show_note(NotifyNotification* note) {
    GError* err = nullptr;
    if (!notify_notification_show(note, &err)) {
        std::string text = err ? err->message : "unknown error";
        g_clear_error(&err);
        return fail("notify: " + text);
    }
    return {};
}

}  // namespace

std::string notification_group(const Notification& n) {
    if (!n.data.is_object()) return "";
    auto it = n.data.find("group");
    return it != n.data.end() && it->is_string() ? it->get<std::string>() : "";
}

Status Notifier::show(const Notification& n) {
    const std::string body = notification_body(n, server_reads_markup());
    const std::string group = notification_group(n);
    if (!group.empty()) {
        if (auto it = shown_->find(group); it != shown_->end()) {
            // Shown again under the same server id: the server replaces it.
            NotifyNotification* note = it->second;
            notify_notification_update(note, n.title.c_str(), body.c_str(), nullptr);
            notify_notification_clear_actions(note);
            add_open_action(note, responses_, n);
            return show_note(note);
        }
    }
    GRef<NotifyNotification> owned(notify_notification_new(n.title.c_str(), body.c_str(), nullptr));
    NotifyNotification* note = owned.get();
    notify_notification_set_app_name(note, "Tessivane");
    if (!n.category_id.empty()) notify_notification_set_category(note, n.category_id.c_str());
    add_open_action(note, responses_, n);
    if (auto st = show_note(note); !st) return st;
    // Shown: our reference is dropped once the server closes it, which frees
    // the action data; a grouped one leaves its group then.
    if (!group.empty()) (*shown_)[group] = note;
    g_signal_connect_data(
        owned.release(), "closed",
        G_CALLBACK(+[](NotifyNotification* self, gpointer data) {
            const auto* closing = static_cast<const Closing*>(data);
            if (auto shown = closing->shown.lock()) {
                auto it = shown->find(closing->group);
                if (it != shown->end() && it->second == self) shown->erase(it);
            }
            g_object_unref(self);
        }),
        new Closing{shown_, group}, +[](gpointer data, GClosure*) { delete static_cast<Closing*>(data); },
        GConnectFlags{});
    return {};
}

std::uint32_t Notifier::shown_id(const std::string& group) const {
    auto it = shown_->find(group);
    if (it == shown_->end()) return 0;
    gint id = 0;
    g_object_get(it->second, "id", &id, nullptr);
    return static_cast<std::uint32_t>(id);
}

}  // namespace tv::host::shell
