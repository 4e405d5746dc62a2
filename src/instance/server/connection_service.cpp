/*
 * Accepts TCP connections on the GLib main loop, wraps them in TLS if a certificate was given, and
 * passes each stream to the hand_over callback. A Conn per peer name stays in conns_ until the
 * server releases the stream, close_conn runs or the service is destroyed. The server reports
 * progress through request_waiting, head_received, body_received and upgraded, and the sweep timer
 * uses that phase to drop dead or slow peers. Accepting pauses at the connection cap or on accept
 * errors. No locks are taken, so calls belong on the thread that runs the default main context.
 */
#include "instance/server/connection_service.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "common/log.hpp"

namespace tv::instance {
namespace {

// GLib listens with a backlog of 10, so a burst of clients (a group's
// devices reconnecting at once) would overflow the accept queue; the kernel
// caps this at its own maximum.
constexpr int kListenBacklog = 1024;
// Descriptors kept for the database, stored files and logs.
constexpr std::int64_t kReservedFds = 64;
constexpr guint kSweepMs = 250;
constexpr guint kAcceptRetryMs = 200;
// Bounds one wake-up so that a burst of clients cannot starve other main loop work. Connections
// still queued keep the listener readable and wake it again.
constexpr int kAcceptsPerWake = 64;

// Takes ownership of error and frees it, so the caller must not read it afterwards.
std::string error_text(GError* error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

// Raises the soft limit to the hard limit for the whole process and returns what is in force. If
// raising fails, the old soft limit is returned; if the limit cannot be read, 1024 is assumed.
std::int64_t raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit want = lim;
        want.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
    }
    return lim.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<std::int64_t>(lim.rlim_cur);
}

// The result is the key into conns_, so callers must name a peer in exactly this form; IPv6
// addresses get no brackets. A null or non-IP address gives an empty string.
std::string peer_name(GSocketAddress* address) {
    if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return "";
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::string out = std::string(ip) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
    g_free(ip);
    return out;
}

Result<std::unique_ptr<ConnectionService>> ConnectionService::start(const std::string& host, std::uint16_t port,
                                                                    GTlsCertificate* tls, ConnectionLimits limits,
                                                                    HandOver hand_over) {
    std::unique_ptr<ConnectionService> s(new ConnectionService());
    s->limits_ = limits;
    s->hand_over_ = std::move(hand_over);
    const std::int64_t fds = raise_descriptor_limit();
    // With 1024 descriptors and max_connections 2000 the cap is 1024 - 64 = 960. With only 60
    // descriptors the difference is negative and the floor of 8 applies.
    s->cap_ = std::max<std::int64_t>(8, std::min(limits.max_connections, fds - kReservedFds));
    if (tls != nullptr) s->tls_ = G_TLS_CERTIFICATE(g_object_ref(tls));

    // Parses numeric addresses only; a host name gives null, as no lookup is done.
    GSocketAddress* address = g_inet_socket_address_new_from_string(host.c_str(), port);
    if (address == nullptr) return fail("listen: not an IP address: " + host);
    GError* error = nullptr;
    s->listener_ = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                &error);
    bool ok = s->listener_ != nullptr;
    if (ok) {
        // accept_some loops until accept reports would-block; on a blocking socket that last call
        // would stall the main loop.
        g_socket_set_blocking(s->listener_, FALSE);
        g_socket_set_listen_backlog(s->listener_, kListenBacklog);
        // TRUE allows address reuse, so a restart can bind while old connections linger in
        // TIME_WAIT.
        ok = g_socket_bind(s->listener_, address, TRUE, &error) && g_socket_listen(s->listener_, &error);
    }
    g_object_unref(address);
    if (!ok) return fail("listen on " + host + ":" + std::to_string(port) + ": " + error_text(error, "failed"));
    // Read back from the socket because port 0 lets the kernel choose one.
    GSocketAddress* local = g_socket_get_local_address(s->listener_, nullptr);
    if (local != nullptr) {
        s->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
    }
    s->resume_accepting();
    // The timer holds a raw pointer. It stays valid when the unique_ptr is moved, and the
    // destructor removes the timer.
    s->sweep_timer_ = g_timeout_add(
        kSweepMs,
        [](gpointer self) -> gboolean {
            static_cast<ConnectionService*>(self)->sweep();
            return G_SOURCE_CONTINUE;
        },
        s.get());
    return s;
}

ConnectionService::~ConnectionService() {
    if (accept_source_ != nullptr) {
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
    }
    if (retry_timer_ != 0) g_source_remove(retry_timer_);
    if (sweep_timer_ != 0) g_source_remove(sweep_timer_);
    // Streams may outlive the service, so the weak references have to go first; otherwise a later
    // release would call on_stream_gone with a freed Conn.
    for (auto& [peer, c] : conns_) {
        g_object_weak_unref(G_OBJECT(c->stream), on_stream_gone, c.get());
        g_object_unref(c->socket);
    }
    conns_.clear();
    if (listener_ != nullptr) {
        g_socket_close(listener_, nullptr);
        g_object_unref(listener_);
    }
    if (tls_ != nullptr) g_object_unref(tls_);
}

gboolean ConnectionService::on_acceptable(GSocket*, GIOCondition, gpointer self) {
    static_cast<ConnectionService*>(self)->accept_some();
    return G_SOURCE_CONTINUE;
}

void ConnectionService::accept_some() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        if (static_cast<std::int64_t>(conns_.size()) >= cap_) {
            pause_accepting(0);  // resumed when a connection goes
            return;
        }
        GError* error = nullptr;
        GSocket* sock = g_socket_accept(listener_, nullptr, &error);
        if (sock == nullptr) {
            // Tested before error_text, which frees the error. Would-block just means that the
            // queue is empty.
            const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            const std::string text = error_text(error, "accept failed");
            if (would_block) return;
            // Out of descriptors (or memory): the pending connection stays
            // in the queue; try again shortly rather than spin or give up.
            log_line("instance: accept: " + text);
            pause_accepting(kAcceptRetryMs);
            return;
        }
        g_socket_set_timeout(sock, static_cast<guint>(limits_.idle_timeout_s));
        g_socket_set_option(sock, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        // The connection takes its own reference to the socket. The one from accept passes to
        // Conn, and is dropped in close_conn, on_stream_gone or the destructor.
        GIOStream* stream = G_IO_STREAM(g_socket_connection_factory_create_connection(sock));
        if (tls_ != nullptr) {
            GIOStream* plain = stream;
            stream = G_IO_STREAM(g_tls_server_connection_new(plain, tls_, nullptr));
            // The TLS stream keeps the plain one alive, so the local reference can go.
            g_object_unref(plain);
            if (stream == nullptr) {
                g_socket_close(sock, nullptr);
                g_object_unref(sock);
                continue;
            }
            // A peer that disconnects without a TLS close_notify is then read as end of stream,
            // not as an error.
            g_tls_connection_set_require_close_notify(G_TLS_CONNECTION(stream), FALSE);
        }
        GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
        GSocketAddress* remote = g_socket_get_remote_address(sock, nullptr);
        auto conn = std::make_unique<Conn>();
        conn->socket = sock;
        conn->stream = stream;
        conn->owner = this;
        conn->peer = peer_name(remote);
        conn->since = std::chrono::steady_clock::now();
        // An entry under the same address and port is a leftover. It must go before emplace, which
        // would not replace it and would destroy the new Conn while its weak reference still
        // points there.
        if (auto old = conns_.find(conn->peer); old != conns_.end()) close_conn(*old->second);
        g_object_weak_ref(G_OBJECT(stream), on_stream_gone, conn.get());
        // Copied because conn is moved away on the next line and the entry may be gone after
        // hand_over_ returns.
        const std::string peer = conn->peer;
        conns_.emplace(peer, std::move(conn));
        const bool taken = hand_over_(stream, local, remote);
        if (local != nullptr) g_object_unref(local);
        if (remote != nullptr) g_object_unref(remote);
        if (!taken) {
            // Looked up afresh, since the callback may already have led to forget for this peer.
            if (auto it = conns_.find(peer); it != conns_.end()) close_conn(*it->second);
        }
        g_object_unref(stream);  // the server holds its own; when it lets go, on_stream_gone
    }
}

// Removes the listener from the main loop. With retry_ms 0 no timer is set, and accepting resumes
// when a connection ends; otherwise a single timer resumes it, and a second call does not add
// another.
void ConnectionService::pause_accepting(guint retry_ms) {
    if (accept_source_ != nullptr) {
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
        accept_source_ = nullptr;
    }
    if (retry_ms > 0 && retry_timer_ == 0) {
        retry_timer_ = g_timeout_add(
            retry_ms,
            [](gpointer self) -> gboolean {
                auto* s = static_cast<ConnectionService*>(self);
                s->retry_timer_ = 0;
                s->resume_accepting();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void ConnectionService::resume_accepting() {
    // Makes repeated calls harmless: a second source on the listener would be leaked when the
    // pointer is overwritten.
    if (accept_source_ != nullptr || listener_ == nullptr) return;
    accept_source_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
    // Assigning to the typed pointer lets the compiler check the signature, which the
    // G_SOURCE_FUNC cast would hide.
    GSocketSourceFunc func = on_acceptable;
    g_source_set_callback(accept_source_, G_SOURCE_FUNC(func), this, nullptr);
    g_source_attach(accept_source_, nullptr);
}

// GLib calls this when the last reference to the stream goes. The stream is already being
// disposed, so only the socket and the entry are cleaned up here.
void ConnectionService::on_stream_gone(gpointer data, GObject*) {
    auto* c = static_cast<Conn*>(data);
    ConnectionService* self = c->owner;
    auto it = self->conns_.find(c->peer);
    if (it == self->conns_.end() || it->second.get() != c) return;
    g_socket_close(c->socket, nullptr);
    g_object_unref(c->socket);
    self->conns_.erase(it);
    // While a retry timer is pending, the resume is left to it, so the wait after a failed accept
    // is not cut short.
    if (self->accept_source_ == nullptr && self->retry_timer_ == 0) self->resume_accepting();
}

void ConnectionService::close_conn(Conn& c) {
    // Shut down first so the server's pending reads end at once; closing
    // frees the descriptor even if the server never lets go of the stream.
    // Closing the stream too tells the server the connection is over, so it
    // lets go of it instead of waiting for another request on it.
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    // Removed before the stream is closed: if closing made the server drop its last reference,
    // on_stream_gone would erase c in the middle of this function.
    g_object_weak_unref(G_OBJECT(c.stream), on_stream_gone, &c);
    g_io_stream_close(c.stream, nullptr, nullptr);
    g_socket_close(c.socket, nullptr);
    g_object_unref(c.socket);
    // Copied because c.peer is destroyed with the entry during the erase; c must not be used after
    // it.
    const std::string peer = c.peer;
    conns_.erase(peer);
    if (accept_source_ == nullptr && retry_timer_ == 0) resume_accepting();
}

void ConnectionService::forget(const std::string& peer) {
    auto it = conns_.find(peer);
    if (it != conns_.end()) close_conn(*it->second);
}

void ConnectionService::drop(const std::string& peer) { forget(peer); }

void ConnectionService::sweep() {
    const auto now = std::chrono::steady_clock::now();
    // Names are collected first, since forget erases from conns_ and would invalidate the iterator
    // of the loop.
    std::vector<std::string> doomed;
    for (auto& [peer, c] : conns_) {
        // Whole seconds, rounded down: with a timeout of 10, a peer at 9.9 s stays and goes at the
        // first sweep from 10 s on.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - c->since).count();
        if (g_socket_is_closed(c->socket)) {
            doomed.push_back(peer);
        } else if (c->phase == Phase::head) {
            char b = 0;
            // MSG_PEEK leaves the byte for the server to read and MSG_DONTWAIT keeps the main loop
            // from blocking. A result of 0 means the peer closed; EAGAIN means it is merely quiet,
            // so the age decides.
            const ssize_t n = ::recv(g_socket_get_fd(c->socket), &b, 1, MSG_PEEK | MSG_DONTWAIT);
            // The peer closed its side (or the connection broke) while no
            // request is under way: nothing is left to answer.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) doomed.push_back(peer);
            else if (age >= limits_.header_timeout_s) doomed.push_back(peer);
        } else if (c->phase == Phase::body && !c->body_untimed && age >= limits_.body_timeout_s) {
            // Requests marked body_untimed are exempt. The handling and upgraded phases have no
            // time limit here and are dropped only once the socket is closed.
            doomed.push_back(peer);
        }
    }
    for (const auto& peer : doomed) forget(peer);
}

// Restarts the clock, so the header timeout counts from this call and not from the accept. An
// unknown peer is ignored, as its connection may already have been dropped.
void ConnectionService::request_waiting(const std::string& peer) {
    auto it = conns_.find(peer);
    if (it == conns_.end()) return;
    it->second->phase = Phase::head;
    it->second->since = std::chrono::steady_clock::now();
}

void ConnectionService::head_received(const std::string& peer, bool body_untimed) {
    auto it = conns_.find(peer);
    if (it == conns_.end()) return;
    it->second->phase = Phase::body;
    it->second->body_untimed = body_untimed;
    // The body gets its own full time, whatever the head used up.
    it->second->since = std::chrono::steady_clock::now();
}

void ConnectionService::body_received(const std::string& peer) {
    auto it = conns_.find(peer);
    // An upgraded connection keeps its phase, so a late body report cannot turn it back into an
    // ordinary request.
    if (it == conns_.end() || it->second->phase == Phase::upgraded) return;
    it->second->phase = Phase::handling;
}

void ConnectionService::upgraded(const std::string& peer) {
    auto it = conns_.find(peer);
    if (it != conns_.end()) it->second->phase = Phase::upgraded;
}

// The descriptor still belongs to the socket, so the caller must not close it. Returns -1 for an
// unknown peer or a closed socket.
int ConnectionService::fd_of(const std::string& peer) const {
    auto it = conns_.find(peer);
    if (it == conns_.end() || g_socket_is_closed(it->second->socket)) return -1;
    return g_socket_get_fd(it->second->socket);
}

}  // namespace tv::instance
