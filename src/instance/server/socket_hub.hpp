#pragma once
// The live inbox channel: one WebSocket per connected device (a newer one
// replaces the older). The first frame carries the token and the device's
// cursor; from then on every inbox entry after the cursor is pushed in
// order, once. Entries go out in batches of bounded size, and the next
// batch only after the previous one has left this process, so a client
// that does not read holds at most one batch here. A socket closes when its
// session ends: at once when signed out or ended from elsewhere, and when it
// expires, at its expiry time.
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "instance/instance.hpp"
#include "instance/server/connection_service.hpp"

namespace tv::instance {

class SocketHub {
public:
    explicit SocketHub(Instance& instance) : instance_(instance) {}
    ~SocketHub();
    SocketHub(const SocketHub&) = delete;
    SocketHub& operator=(const SocketHub&) = delete;

    // Where to find the socket under each connection (may be null).
    void set_connections(ConnectionService* connections) { connections_ = connections; }
    // Takes over a freshly upgraded connection from `peer` ("ip:port").
    void accept(SoupWebsocketConnection* ws, const std::string& peer);
    void on_effects(const Effects& effects);
    std::size_t size() const { return conns_.size(); }
    // Bytes handed to sockets and not yet seen leave this process.
    std::int64_t queued_bytes() const { return queued_; }

private:
    struct Conn {
        SocketHub* hub = nullptr;
        SoupWebsocketConnection* ws = nullptr;
        bool ready = false;
        bool closing = false;
        std::string device;
        std::int64_t session = 0;
        std::int64_t user = 0;
        std::int64_t sent = 0;  // last seq pushed
        std::string peer;
        std::int64_t unflushed = 0;  // bytes of the last batch not yet seen written
        bool more = false;           // entries wait behind that batch
        guint auth_timer = 0;
        guint pump_source = 0;
        guint expiry_timer = 0;  // when the session may have expired
    };
    static void on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self);
    static void on_closed(SoupWebsocketConnection* ws, gpointer self);
    void handle_frame(Conn& c, std::string_view text);
    // Closes the socket when its session has expired or ended, else looks
    // again when it next could have.
    void check_expiry(Conn& c);
    static gboolean on_expiry(gpointer conn);
    // Sends one batch of entries after `sent`; schedules the next batch.
    void pump(Conn& c);
    void schedule_pump(Conn& c);
    void close(Conn& c, gushort code, const char* reason);
    void send(Conn& c, const nlohmann::json& frame);
    void forget(SoupWebsocketConnection* ws);
    // Whether the last batch has left the process; updates the counters.
    bool flushed(Conn& c);
    void watch_flush();
    static gboolean on_flush_check(gpointer self);

    Instance& instance_;
    ConnectionService* connections_ = nullptr;
    std::int64_t queued_ = 0;
    guint flush_timer_ = 0;
    std::unordered_map<SoupWebsocketConnection*, std::unique_ptr<Conn>> conns_;
};

}  // namespace tv::instance
