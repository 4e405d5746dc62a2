#pragma once
// The live inbox channel: one WebSocket per connected device. The first
// frame carries the token and the device's cursor; from then on every inbox
// entry after the cursor is pushed in order, once.
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "instance/instance.hpp"

namespace tv::instance {

class SocketHub {
public:
    explicit SocketHub(Instance& instance) : instance_(instance) {}
    ~SocketHub();
    SocketHub(const SocketHub&) = delete;
    SocketHub& operator=(const SocketHub&) = delete;

    // Takes over a freshly upgraded connection.
    void accept(SoupWebsocketConnection* ws);
    void on_effects(const Effects& effects);
    std::size_t size() const { return conns_.size(); }

private:
    struct Conn {
        SoupWebsocketConnection* ws = nullptr;
        bool ready = false;
        bool closing = false;
        std::string device;
        std::int64_t session = 0;
        std::int64_t sent = 0;  // last seq pushed
        guint auth_timer = 0;
        guint pump_source = 0;
    };
    static void on_message(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer self);
    static void on_closed(SoupWebsocketConnection* ws, gpointer self);
    void handle_frame(Conn& c, std::string_view text);
    // Sends one batch of entries after `sent`; schedules the next batch.
    void pump(Conn& c);
    void schedule_pump(Conn& c);
    void close(Conn& c, gushort code, const char* reason);
    void send(Conn& c, const nlohmann::json& frame);
    void forget(SoupWebsocketConnection* ws);

    Instance& instance_;
    std::unordered_map<SoupWebsocketConnection*, std::unique_ptr<Conn>> conns_;
};

}  // namespace tv::instance
