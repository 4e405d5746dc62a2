#include "host/shell/instance_lock/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tv::host::shell {
namespace {

std::filesystem::path lock_path(const std::filesystem::path& dir) { return dir / (std::string(kInstanceId) + ".lock"); }
std::filesystem::path sock_path(const std::filesystem::path& dir) { return dir / (std::string(kInstanceId) + ".sock"); }

Result<sockaddr_un> unix_address(const std::filesystem::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.native().size() >= sizeof addr.sun_path) return fail("instance: socket path too long: " + p.native());
    std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
    return addr;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > (1u << 20)) break;  // no honest hand-over is this long
    }
    return out;
}

std::optional<Handover> decode(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("args") || !j["args"].is_array()) return std::nullopt;
    Handover h;
    for (const auto& a : j["args"]) {
        if (!a.is_string()) return std::nullopt;
        h.args.push_back(a.get<std::string>());
    }
    if (j.contains("cwd") && j["cwd"].is_string()) h.working_dir = j["cwd"].get<std::string>();
    return h;
}

}  // namespace

Result<std::filesystem::path> instance_runtime_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    std::filesystem::path dir = "/tmp/tessivane-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("instance: " + errno_text(errno));
    struct stat st{};
    // Another user could have made the folder first; never use theirs.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        return fail("instance: unsafe runtime folder " + dir.native());
    return dir;
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& dir) {
    int fd = ::open(lock_path(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("instance: lock: " + errno_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return fail("instance: lock: " + errno_text(err));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, sock_path(dir)));
}

InstanceLock::~InstanceLock() {
    if (thread_.joinable()) {
        char b = 0;
        [[maybe_unused]] auto n = ::write(wake_fds_[1], &b, 1);
        thread_.join();
    }
    if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
    close_fd(listen_fd_);
    close_fd(wake_fds_[0]);
    close_fd(wake_fds_[1]);
    close_fd(lock_fd_);
}

Status InstanceLock::listen(std::function<void(Handover)> on_handover) {
    auto addr = unix_address(socket_path_);
    if (!addr) return fail(addr.error());
    // We hold the lock, so a socket file left here belongs to a dead instance.
    ::unlink(socket_path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("instance: socket: " + errno_text(errno));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(listen_fd_, 16) != 0)
        return fail("instance: listen: " + errno_text(errno));
    ::chmod(socket_path_.c_str(), 0600);
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) return fail("instance: pipe: " + errno_text(errno));
    on_handover_ = std::move(on_handover);
    thread_ = std::thread([this] { accept_loop(); });
    return {};
}

void InstanceLock::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // A peer that never finishes must not stall later launches for ever.
        timeval tv{5, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        auto h = decode(read_to_end(conn));
        if (h) {
            on_handover_(std::move(*h));
            [[maybe_unused]] auto n = ::send(conn, "ok", 2, MSG_NOSIGNAL);
        }
        ::close(conn);
    }
}

Status send_handover(const std::filesystem::path& dir, const Handover& h) {
    auto addr = unix_address(sock_path(dir));
    if (!addr) return fail(addr.error());
    std::string payload = nlohmann::json{{"args", h.args}, {"cwd", h.working_dir}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The running instance takes the lock before it starts listening, so a
    // launch in that short gap retries for a few seconds.
    for (int attempt = 0;; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail("instance: socket: " + errno_text(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
            int err = errno;
            ::close(fd);
            if (attempt < 50 && (err == ENOENT || err == ECONNREFUSED)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return fail("instance: hand-over: " + errno_text(err));
        }
        const char* p = payload.data();
        std::size_t left = payload.size();
        while (left > 0) {
            ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int err = errno;
                ::close(fd);
                return fail("instance: hand-over: " + errno_text(err));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        ::shutdown(fd, SHUT_WR);
        auto receipt = read_to_end(fd);
        ::close(fd);
        if (receipt != "ok") return fail("instance: hand-over not acknowledged");
        return {};
    }
}

}  // namespace tv::host::shell
