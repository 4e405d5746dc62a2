#pragma once
// HTTP servers on 127.0.0.1 with an OS-chosen port, for tests of code that
// talks HTTP. HttpServer is cpp-httplib (routes as usual); RawServer hands
// each accepted connection to a function that writes whatever bytes it
// likes, for faults a well-behaved server library will not produce (silence
// after the head, a body cut short, a trickle). Both stop and join in their
// destructors; a RawServer's pauses end early when it stops, so no test
// waits on a stalled connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tv::test {

class HttpServer {
public:
    HttpServer() { port_ = server_.bind_to_any_port("127.0.0.1"); }
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& routes() { return server_; }
    // Starts serving; call once the routes are set.
    void start() {
        // The socket already listens, so requests made before the thread
        // runs wait in the backlog; but stop() only reaches a running server.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

class RawServer {
public:
    // `serve` gets the connection and the request's head (up to the blank
    // line); the connection is closed when it returns.
    using Serve = std::function<void(RawServer& server, int fd, const std::string& request_head)>;

    explicit RawServer(Serve serve) : serve_(std::move(serve)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~RawServer() {
        stopping_ = true;
        if (stop_pipe_[1] >= 0) {
            [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
        }
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : connections_) t.join();
        for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return accepted_.load(); }

    // Waits `d`, or less when the server stops; false when it is stopping.
    bool pause(std::chrono::milliseconds d) {
        pollfd p{stop_pipe_[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(d.count()));
        return !stopping_;
    }
    static bool send_all(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents != 0 || stopping_) return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            connections_.emplace_back([this, fd] {
                std::string head;
                char buf[4096];
                while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                    pollfd q[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
                    if (::poll(q, 2, 10000) <= 0 || q[1].revents != 0) break;
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                if (!stopping_) serve_(*this, fd, head);
                ::close(fd);
            });
        }
    }

    Serve serve_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor thread only until it is joined
};

}  // namespace tv::test
