#pragma once
// The instance's own accept loop. It takes connections from the listening
// socket and hands each one to the HTTP server, and it alone decides how
// long a connection lives:
//  - at most `max_connections` at once (fewer when the descriptor limit is
//    low); beyond that, and when accept() runs out of descriptors, it stops
//    accepting for a moment instead of giving up on the listening socket;
//  - a connection waiting for a request head gets `header_timeout` seconds
//    for the whole head (an idle keep-alive connection included), and is
//    closed at once when the peer has closed its side;
//  - a request body gets `body_timeout` seconds unless the request was
//    authenticated (uploads);
//  - any single read or write that waits longer than `idle_timeout` fails.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/error.hpp"

namespace tv::instance {

struct ConnectionLimits {
    std::int64_t max_connections = 1024;
    std::int64_t header_timeout_s = 20;
    std::int64_t body_timeout_s = 30;
    std::int64_t idle_timeout_s = 60;
};

class ConnectionService {
public:
    // Hands each accepted stream to `hand_over` (which must take its own
    // reference); `tls` (may be null) wraps every connection in TLS.
    using HandOver = std::function<bool(GIOStream* stream, GSocketAddress* local, GSocketAddress* remote)>;

    static Result<std::unique_ptr<ConnectionService>> start(const std::string& host, std::uint16_t port,
                                                            GTlsCertificate* tls, ConnectionLimits limits,
                                                            HandOver hand_over);
    ~ConnectionService();
    ConnectionService(const ConnectionService&) = delete;
    ConnectionService& operator=(const ConnectionService&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t open_connections() const { return conns_.size(); }
    std::int64_t connection_cap() const { return cap_; }

    // What the HTTP layer tells about the connection a request came on,
    // named by the peer's address ("ip:port").
    void request_waiting(const std::string& peer);  // ready for the next request head
    void head_received(const std::string& peer, bool body_untimed);
    void body_received(const std::string& peer);
    void upgraded(const std::string& peer);  // now a WebSocket: no request timers
    // The socket under a connection (for its send queue), or -1.
    int fd_of(const std::string& peer) const;

    // Closes a connection at once (both directions).
    void drop(const std::string& peer);

private:
    ConnectionService() = default;
    enum class Phase { head, body, handling, upgraded };
    struct Conn {
        GSocket* socket = nullptr;  // our own reference
        GIOStream* stream = nullptr;  // weak: the server's
        Phase phase = Phase::head;
        bool body_untimed = false;
        std::chrono::steady_clock::time_point since;
        ConnectionService* owner = nullptr;
        std::string peer;
    };

    static gboolean on_acceptable(GSocket*, GIOCondition, gpointer self);
    static void on_stream_gone(gpointer data, GObject* stream);
    void accept_some();
    void pause_accepting(guint retry_ms);
    void resume_accepting();
    void sweep();
    void close_conn(Conn& c);
    void forget(const std::string& peer);

    GSocket* listener_ = nullptr;
    GSource* accept_source_ = nullptr;
    guint retry_timer_ = 0;
    guint sweep_timer_ = 0;
    std::uint16_t port_ = 0;
    GTlsCertificate* tls_ = nullptr;
    ConnectionLimits limits_;
    std::int64_t cap_ = 0;
    HandOver hand_over_;
    std::unordered_map<std::string, std::unique_ptr<Conn>> conns_;
};

// Raises the soft descriptor limit to the hard one; returns the new soft limit.
std::int64_t raise_descriptor_limit();
// "ip:port" of a socket address ("" when it is not an internet address).
std::string peer_name(GSocketAddress* address);

}  // namespace tv::instance
