#include "host/base/http_serve/body_writer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace tv::host::http_serve {
namespace {

Status send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail("body: write: " + errno_text(errno));
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

Status send_slice(int fd, const FileSlice& slice) {
    std::array<char, 64 * 1024> buf;
    std::uint64_t offset = slice.offset, left = slice.length;
    while (left > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        ssize_t r = ::pread(slice.file->fd(), buf.data(), want, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail("body: read: " + errno_text(errno));
        if (r == 0) return fail("body: file shrank while being served");
        if (auto s = send_all(fd, buf.data(), static_cast<std::size_t>(r)); !s) return s;
        offset += static_cast<std::uint64_t>(r);
        left -= static_cast<std::uint64_t>(r);
    }
    return {};
}

}  // namespace

Status write_body(int socket_fd, const std::vector<BodyPiece>& body) {
    for (const auto& piece : body) {
        Status s = std::holds_alternative<std::string>(piece)
                       ? send_all(socket_fd, std::get<std::string>(piece).data(), std::get<std::string>(piece).size())
                       : send_slice(socket_fd, std::get<FileSlice>(piece));
        if (!s) return s;
    }
    return {};
}

// An end of a Unix stream socket closed while data waits in its own receive
// queue hands its peer ECONNRESET, after the peer's queued bytes, instead of
// an end of stream. So the writer's end starts with one byte queued from the
// reader's end: the writer reads it away before closing after a whole body,
// and leaves it there after a failed one.
UniqueFd stream_body(std::vector<BodyPiece> body) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    UniqueFd reader(fds[0]), writer(fds[1]);
    const char mark = 0;
    if (::send(reader.get(), &mark, 1, MSG_NOSIGNAL) != 1) return {};
    std::thread([writer = std::move(writer), body = std::move(body)]() mutable {
        if (write_body(writer.get(), body)) {
            char drained;
            (void)::recv(writer.get(), &drained, 1, MSG_DONTWAIT);
        }
        writer.reset();
    }).detach();
    return reader;
}

}  // namespace tv::host::http_serve
