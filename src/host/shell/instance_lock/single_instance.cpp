/*
 * Lets one process per runtime folder hold a lock file while later launches pass it their
 * arguments over a Unix socket. claim_instance tries the lock and, when it is taken, sends a JSON
 * payload through try_handover, repeating until it owns the lock, gets a receipt, meets an error
 * or runs out of patience. On the holder's side, listen starts a thread in accept_loop, which
 * decodes each payload, passes it to take_ and answers "ok" only if that returned true. The
 * destructor stops the thread before the members, the lock among them, are released.
 */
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
    // sun_path must also hold the terminating NUL, so a path that would exactly fill it is
    // refused. On Linux the array has 108 bytes, which leaves 107 for the path.
    if (p.native().size() >= sizeof addr.sun_path) return fail("instance: socket path too long: " + p.native());
    std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
    return addr;
}

// Reads until the peer ends its sending side. An error or a receive timeout ends it in the same
// way, so callers must judge what arrived: decode rejects JSON that was cut off, and try_handover
// wants the exact receipt.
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

// One argument that is not a string rejects the whole hand-over, while a missing or mistyped cwd
// just leaves working_dir empty.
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
    // EEXIST is the normal case after the first launch and goes on to the checks below. lstat does
    // not follow a symbolic link, so a link under this name fails the folder test.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("instance: " + errno_text(errno));
    struct stat st{};
    // Another user could have made the folder first; never use theirs.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        return fail("instance: unsafe runtime folder " + dir.native());
    return dir;
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& dir) {
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
    // keep the lock after this process has ended.
    UniqueFd fd(::open(lock_path(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail("instance: lock " + lock_path(dir).native() + ": " + errno_text(errno));
    // The kernel drops a flock when its last descriptor closes, even after a crash, so a leftover
    // lock file blocks nobody. LOCK_NB turns a taken lock into EWOULDBLOCK, reported as an empty
    // pointer and not as an error.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return fail("instance: lock " + lock_path(dir).native() + ": " + errno_text(errno));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd), sock_path(dir)));
}

InstanceLock::~InstanceLock() { stop_listening(); }

void InstanceLock::stop_listening() {
    // The byte makes poll in accept_loop return. The join has to come before the socket is closed,
    // because the thread uses listen_fd_ and may still be finishing a hand-over. It also means
    // that take_ must not call this, as the thread would then join itself. A second call finds
    // nothing left to do.
    if (thread_.joinable()) {
        char b = 0;
        [[maybe_unused]] auto n = ::write(wake_.write.get(), &b, 1);
        thread_.join();
    }
    if (listen_fd_) {
        ::unlink(socket_path_.c_str());
        // Launches still queued on the socket lose their connection here, read no receipt and try
        // again.
        listen_fd_.reset();
    }
}

Status InstanceLock::listen(std::function<bool(Handover)> take) {
    auto addr = unix_address(socket_path_);
    if (!addr) return fail(addr.error());
    // We hold the lock, so a socket file left here belongs to a dead instance.
    ::unlink(socket_path_.c_str());
    listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd_) return fail("instance: socket: " + errno_text(errno));
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listen_fd_.get(), 16) != 0)
        return fail("instance: listen " + socket_path_.native() + ": " + errno_text(errno));
    ::chmod(socket_path_.c_str(), 0600);
    wake_ = make_pipe();
    if (!wake_.read) return fail("instance: pipe: " + errno_text(errno));
    // take_ and the pipe must be set before the thread starts, since accept_loop uses them without
    // a lock.
    take_ = std::move(take);
    thread_ = std::thread([this] { accept_loop(); });
    return {};
}

void InstanceLock::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake-up is tested before the listening socket, so a stop wins over connections that
        // are already waiting.
        if (fds[1].revents) return;
        UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) continue;
        // A peer that never finishes must not stall later launches for ever.
        timeval tv{5, 0};
        ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        auto h = decode(read_to_end(conn.get()));
        // The sender stays blocked in its read until take_ returns. Closing conn without a receipt
        // tells it to try again. MSG_NOSIGNAL keeps a sender that has already gone from raising
        // SIGPIPE here.
        if (h && take_(std::move(*h))) {
            [[maybe_unused]] auto n = ::send(conn.get(), "ok", 2, MSG_NOSIGNAL);
        }
    }
}

namespace {

enum class Sent { Acknowledged, NotTaken };

// One attempt: connects, sends, and reads the receipt. NotTaken when nobody
// listens or the connection closes without a receipt.
Result<Sent> try_handover(const std::filesystem::path& dir, const std::string& payload) {
    auto addr = unix_address(sock_path(dir));
    if (!addr) return fail(addr.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("instance: socket: " + errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
        // ENOENT means there is no socket file, ECONNREFUSED a file with no listener behind it.
        // Both can pass, so the caller may retry; other errors end the claim.
        if (errno == ENOENT || errno == ECONNREFUSED) return Sent::NotTaken;
        return fail("instance: hand-over: " + errno_text(errno));
    }
    const char* p = payload.data();
    std::size_t left = payload.size();
    while (left > 0) {
        ssize_t w = ::send(fd.get(), p, left, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // The listener went away mid-way: it is shutting down.
        if (w < 0 && (errno == EPIPE || errno == ECONNRESET)) return Sent::NotTaken;
        if (w < 0) return fail("instance: hand-over: " + errno_text(errno));
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    ::shutdown(fd.get(), SHUT_WR);
    // Shutting down the sending side lets the listener's read_to_end finish, while this side can
    // still read the reply.
    return read_to_end(fd.get()) == "ok" ? Sent::Acknowledged : Sent::NotTaken;
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> claim_instance(const std::filesystem::path& dir, const Handover& h,
                                                      std::chrono::milliseconds patience) {
    // Arguments on Linux may be arbitrary bytes. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where dump would otherwise throw.
    const std::string payload = nlohmann::json{{"args", h.args}, {"cwd", h.working_dir}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The deadline is tested only after an attempt, so a patience of zero still gives one try at
    // the lock and one hand-over.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        auto lock = InstanceLock::acquire(dir);
        // An error and a won lock are both returned as they are; only an empty lock goes on to the
        // hand-over.
        if (!lock || *lock) return lock;
        auto sent = try_handover(dir, payload);
        if (!sent) return fail(sent.error());
        if (*sent == Sent::Acknowledged) return std::unique_ptr<InstanceLock>();
        // The holder is starting (not listening yet) or shutting down (no
        // longer listening): its lock is soon ours or its socket soon there.
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("instance: the running instance does not take hand-overs");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tv::host::shell
