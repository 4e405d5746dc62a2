/*
 * Pushes inbox entries to devices over WebSockets. A socket authenticates with its first frame,
 * which fixes its device, session and cursor, starts the expiry check and sends the first batch.
 * Later batches start from on_effects() or the flush timer, both through schedule_pump(), and
 * pump() reads the store from the cursor in c.sent. The bytes counted in a Conn are also part of
 * the hub-wide queued_, so both must change together. A Conn stays in conns_ until the closed
 * signal leads to forget(), which removes its timers as well.
 */
#include "instance/server/socket_hub.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "instance/routes/json_out.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

constexpr guint kAuthSeconds = 10;
// Most entries read for one batch; socket_batch_bytes limits the same read by size.
constexpr std::int64_t kBatch = 200;
constexpr std::size_t kMaxFrame = 64 * 1024;

constexpr gushort kCloseBadFrame = 4400;
constexpr gushort kCloseUnauthorized = 4401;
constexpr gushort kCloseAuthTimeout = 4408;
constexpr gushort kCloseReplaced = 4409;
// How often a socket with a batch in flight is looked at.
constexpr guint kFlushCheckMs = 20;
// A session's expiry is looked at again at least daily (timers are 32-bit
// milliseconds), and soon after a store fault.
constexpr std::int64_t kLongestExpiryWaitMs = 24LL * 3600 * 1000;
constexpr std::int64_t kExpiryRetryMs = 5000;

}  // namespace

// Timers and signal handlers carry pointers to the hub or to a Conn, so they have to go before the
// map is destroyed.
SocketHub::~SocketHub() {
    if (flush_timer_) g_source_remove(flush_timer_);
    for (auto& [ws, c] : conns_) {
        if (c->auth_timer) g_source_remove(c->auth_timer);
        if (c->pump_source) g_source_remove(c->pump_source);
        if (c->expiry_timer) g_source_remove(c->expiry_timer);
        g_signal_handlers_disconnect_by_data(ws, this);
        g_object_unref(ws);
    }
}

void SocketHub::accept(SoupWebsocketConnection* ws, const std::string& peer) {
    auto conn = std::make_unique<Conn>();
    conn->hub = this;
    conn->ws = ws;
    conn->peer = peer;
    // The hub's own reference, given back in forget() or in the destructor.
    g_object_ref(ws);
    soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxFrame);
    // Pings keep a quiet socket inside the idle timeout (the pong is traffic).
    const auto idle = instance_.options().idle_timeout_s;
    // Half the idle timeout, held between 1 and 30 seconds: 60 gives 30, 10 gives 5, and 1 gives
    // 1, where plain halving would give 0 and turn the pings off.
    soup_websocket_connection_set_keepalive_interval(ws, static_cast<guint>(std::clamp<std::int64_t>(idle / 2, 1, 30)));
    g_signal_connect(ws, "message", G_CALLBACK(on_message), this);
    g_signal_connect(ws, "closed", G_CALLBACK(on_closed), this);
    Conn* raw = conn.get();
    conn->auth_timer = g_timeout_add_seconds(
        kAuthSeconds,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Conn*>(data);
            // This source ends with the return below, so its id must not be left for forget() to
            // remove.
            c->auth_timer = 0;
            if (!c->ready) soup_websocket_connection_close(c->ws, kCloseAuthTimeout, "no auth frame in time");
            return G_SOURCE_REMOVE;
        },
        raw);
    conns_.emplace(ws, std::move(conn));
}

void SocketHub::on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self) {
    auto* hub = static_cast<SocketHub*>(self);
    auto it = hub->conns_.find(ws);
    if (it == hub->conns_.end()) return;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        hub->close(*it->second, kCloseBadFrame, "text frames only");
        return;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    // An exception must not travel through the C code that emits the signal, so it ends this one
    // socket instead.
    try {
        hub->handle_frame(*it->second, std::string_view(data, size));
    } catch (const std::exception& e) {
        log_line(std::string("instance: socket frame failed: ") + e.what());
        hub->close(*it->second, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, "internal error");
    }
}

void SocketHub::on_closed(SoupWebsocketConnection* ws, gpointer self) { static_cast<SocketHub*>(self)->forget(ws); }

void SocketHub::forget(SoupWebsocketConnection* ws) {
    auto it = conns_.find(ws);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (c.auth_timer) g_source_remove(c.auth_timer);
    if (c.pump_source) g_source_remove(c.pump_source);
    if (c.expiry_timer) g_source_remove(c.expiry_timer);
    g_signal_handlers_disconnect_by_data(ws, this);
    // A batch still in flight leaves the total together with its socket; otherwise queued_bytes()
    // would stay too high from then on.
    queued_ -= c.unflushed;
    // Destroys c, so nothing below may use it. The ws pointer remains good until the unref.
    conns_.erase(it);
    g_object_unref(ws);
}

void SocketHub::send(Conn& c, const json& frame) {
    if (c.closing || soup_websocket_connection_get_state(c.ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
    const std::string text = frame.dump(-1, ' ', false, json::error_handler_t::replace);
    soup_websocket_connection_send_text(c.ws, text.c_str());
}

// Later calls do nothing, so the code and reason of the first call stand. The Conn itself stays in
// the map until the closed signal arrives.
void SocketHub::close(Conn& c, gushort code, const char* reason) {
    if (c.closing) return;
    c.closing = true;
    if (soup_websocket_connection_get_state(c.ws) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(c.ws, code, reason);
    }
}

void SocketHub::handle_frame(Conn& c, std::string_view text) {
    auto frame = ::tv::json::read_strict(text);
    if (!frame || !frame->is_object() || !frame->contains("type") || !(*frame)["type"].is_string()) {
        close(c, kCloseBadFrame, "malformed frame");
        return;
    }
    const std::string type = (*frame)["type"];
    if (!c.ready) {
        if (type != "auth" || !frame->contains("token") || !(*frame)["token"].is_string()) {
            close(c, kCloseUnauthorized, "the first frame must be auth");
            return;
        }
        std::int64_t cursor = 0;
        if (frame->contains("cursor")) {
            const auto& v = (*frame)["cursor"];
            if (v.is_number_unsigned()) {
                // Values above INT64_MAX are clamped, as the cast could make them negative: 2^63
                // becomes 2^63 - 1. A missing or null cursor means 0; a negative or fractional one
                // is refused below.
                cursor = static_cast<std::int64_t>(v.get<std::uint64_t>() > INT64_MAX ? INT64_MAX : v.get<std::uint64_t>());
            } else if (!v.is_null()) {
                close(c, kCloseBadFrame, "cursor must be a non-negative integer");
                return;
            }
        }
        auto caller = instance_.authenticate_token((*frame)["token"].get<std::string>());
        if (!caller) {
            close(c, kCloseUnauthorized, "invalid or expired token");
            return;
        }
        if (!caller->device_id) {
            close(c, kCloseUnauthorized, "register a device first");
            return;
        }
        // One socket per device: the newest wins.
        std::vector<Conn*> older;
        // The older sockets are collected first and closed after the loop, so the walk over conns_
        // does not depend on what closing does to the map.
        for (auto& [other_ws, other] : conns_) {
            if (other.get() != &c && other->ready && other->device == *caller->device_id) older.push_back(other.get());
        }
        for (Conn* o : older) close(*o, kCloseReplaced, "replaced by a newer connection");
        // And in the other processes on the same database.
        (void)instance_.store().socket_opened(*caller->device_id);
        c.ready = true;
        c.device = *caller->device_id;
        c.session = caller->session_id;
        c.user = caller->user_id;
        c.sent = cursor;
        if (c.auth_timer) {
            g_source_remove(c.auth_timer);
            c.auth_timer = 0;
        }
        // Sent before pump() runs, so the client gets this frame ahead of the first entry.
        send(c, {{"type", "ready"}, {"device_id", c.device}, {"cursor", cursor}});
        check_expiry(c);
        pump(c);
        return;
    }
    if (type == "ping") {
        send(c, {{"type", "pong"}});
    } else if (type == "ack" && frame->contains("through") && (*frame)["through"].is_number_integer()) {
        (void)instance_.store().ack_inbox(c.device, (*frame)["through"].get<std::int64_t>());
    } else {
        close(c, kCloseBadFrame, "unknown frame");
    }
}

void SocketHub::check_expiry(Conn& c) {
    if (c.closing) return;
    // Any request with the same token moves the expiry on; read it afresh.
    auto sessions = instance_.store().list_sessions(c.user);
    // Stays empty when the list no longer holds this session, which is then treated like an
    // expired one.
    std::optional<std::int64_t> ends;
    if (sessions) {
        for (const auto& s : *sessions) {
            if (s.id == c.session) ends = s.last_used_at + instance_.session_ms();
        }
    }
    const std::int64_t now = now_ms();
    if (sessions && (!ends || *ends <= now)) {
        close(c, kCloseUnauthorized, "session expired");
        return;
    }
    // A store fault: look again shortly rather than close a good socket.
    const std::int64_t wait = sessions ? std::min(*ends - now, kLongestExpiryWaitMs) : kExpiryRetryMs;
    c.expiry_timer = g_timeout_add(static_cast<guint>(wait), on_expiry, &c);
}

gboolean SocketHub::on_expiry(gpointer conn) {
    auto* c = static_cast<Conn*>(conn);
    c->expiry_timer = 0;
    c->hub->check_expiry(*c);
    return G_SOURCE_REMOVE;
}

// While a batch is in flight this only notes that more is waiting, and on_flush_check() starts the
// next batch later. Without that, each change would add to the queue of a client that reads
// slowly.
void SocketHub::pump(Conn& c) {
    if (!c.ready || c.closing) return;
    if (c.unflushed > 0 && !flushed(c)) {
        c.more = true;
        watch_flush();
        return;
    }
    auto page = instance_.store().read_inbox(c.device, c.sent, kBatch, instance_.options().socket_batch_bytes);
    if (!page) {
        log_line("instance: socket of device " + c.device + ": " + page.error().message);
        return;
    }
    for (const auto& e : page->entries) {
        const std::string text = json{{"type", "entry"}, {"entry", entry_json(e)}}.dump(-1, ' ', false, json::error_handler_t::replace);
        // Leaving here keeps c.sent at the start of the page. The socket is going away, and the
        // client names its own cursor when it connects again.
        if (c.closing || soup_websocket_connection_get_state(c.ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
        soup_websocket_connection_send_text(c.ws, text.c_str());
        c.unflushed += static_cast<std::int64_t>(text.size());
        queued_ += static_cast<std::int64_t>(text.size());
    }
    // Moves on only after the whole page was handed over. With more set, the flush timer schedules
    // the next page once this one has gone out.
    c.sent = page->cursor;
    c.more = page->more;
    if (c.unflushed > 0) watch_flush();
}

// A batch has left the process when the kernel holds none of the socket's
// bytes unsent: the server's own queue goes to the kernel first. Bytes sent
// but not yet acknowledged do not count (SIOCOUTQ would count them, and a
// peer that delays its acknowledgements would hold every next batch back by
// tens of milliseconds); a peer that stops reading closes its window, and
// then the bytes stay unsent.
bool SocketHub::flushed(Conn& c) {
    // With no descriptor to ask, or when the ioctl fails, the batch counts as gone; otherwise a
    // socket could wait forever on a check that cannot succeed.
    const int fd = connections_ != nullptr ? connections_->fd_of(c.peer) : -1;
    int unsent = 0;
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0) return false;
    queued_ -= c.unflushed;
    c.unflushed = 0;
    return true;
}

// One timer serves all sockets, so a second call while it runs changes nothing.
void SocketHub::watch_flush() {
    if (flush_timer_) return;
    // Low priority: the server's own writes run first in each loop turn.
    flush_timer_ = g_timeout_add_full(G_PRIORITY_LOW, kFlushCheckMs, on_flush_check, this, nullptr);
}

// Looks at each socket that has a counted batch. The timer goes on only while some batch is still
// waiting; when it ends, the next pump() that sends something starts it again.
gboolean SocketHub::on_flush_check(gpointer self) {
    auto* hub = static_cast<SocketHub*>(self);
    bool waiting = false;
    std::vector<SoupWebsocketConnection*> ready;
    for (auto& [ws, c] : hub->conns_) {
        if (c->unflushed == 0) continue;
        if (hub->flushed(*c)) {
            if (c->more) ready.push_back(ws);
        } else {
            waiting = true;
        }
    }
    for (auto* ws : ready) {
        auto it = hub->conns_.find(ws);
        if (it != hub->conns_.end()) hub->schedule_pump(*it->second);
    }
    if (waiting) return G_SOURCE_CONTINUE;
    hub->flush_timer_ = 0;
    return G_SOURCE_REMOVE;
}

// A pending source is kept, so several changes in one loop turn cost a single read of the inbox.
// The callback looks the Conn up again by its socket instead of holding a pointer to it.
void SocketHub::schedule_pump(Conn& c) {
    if (c.pump_source) return;
    struct Ref {
        SocketHub* hub;
        SoupWebsocketConnection* ws;
    };
    auto* ref = new Ref{this, c.ws};
    c.pump_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Ref*>(data);
            auto it = r->hub->conns_.find(r->ws);
            if (it != r->hub->conns_.end()) {
                // Cleared before pump() so that a change noticed afterwards can schedule another
                // run.
                it->second->pump_source = 0;
                r->hub->pump(*it->second);
            }
            return G_SOURCE_REMOVE;
        },
        ref, [](gpointer data) { delete static_cast<Ref*>(data); });
}

// For each ready socket the first matching case decides: ended session or removed device, then a
// newer socket elsewhere, then new entries. A socket that is being closed therefore gets no pump
// scheduled.
void SocketHub::on_effects(const Effects& effects) {
    if (conns_.empty()) return;
    for (auto& [ws, c] : conns_) {
        if (!c->ready) continue;
        bool ended = false;
        for (auto s : effects.ended_sessions) ended = ended || s == c->session;
        for (const auto& d : effects.removed_devices) ended = ended || d == c->device;
        if (ended) {
            close(*c, kCloseUnauthorized, "signed out");
            continue;
        }
        bool moved = false;
        for (const auto& d : effects.sockets_elsewhere) moved = moved || d == c->device;
        if (moved) {
            close(*c, kCloseReplaced, "replaced by a newer connection");
            continue;
        }
        // Which devices have news is not known in this case, so each remaining socket reads again
        // from its own cursor; entries already pushed lie before it and are not repeated.
        if (effects.catch_up) {
            schedule_pump(*c);
            continue;
        }
        for (const auto& d : effects.devices_with_new_entries) {
            if (d == c->device) {
                schedule_pump(*c);
                break;
            }
        }
    }
}

}  // namespace tv::instance
