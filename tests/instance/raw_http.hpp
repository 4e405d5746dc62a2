/*
 * Opens a blocking TCP socket to a port on the loopback address and sends bytes exactly as the
 * test supplies them, so a test can pause or stop in the middle of a body. A caller checks ok()
 * after construction, sends one or more pieces, may half-close its sending side, and then collects
 * the answer with read_all. The static helpers take that answer apart. peer_closed_ is written by
 * read_all alone, so it says nothing before that call.
 */
#pragma once
// Raw HTTP/1.1 over a socket, for bodies no well-behaved client sends:
// cut-off multipart, wrong boundaries, endless chunked uploads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tv::instance::testing {

class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If no socket could be created, fd_ is -1 and connect fails on it, so both kinds of
        // failure show up as ok_ being false.
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Whether the server closed the connection (seen by read_all).
    bool peer_closed() const { return peer_closed_; }
    bool send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            // The kernel may take only part of the buffer, so the loop resumes at `done`.
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the test process.
            const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Closes only the sending half: the server sees the end of input while the response can still
    // be read.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything the server sends until it closes or `wait` passes.
    std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buf[8192];
        while (true) {
            // The deadline is fixed once and the remainder recomputed each round, so a server that
            // trickles bytes cannot stretch the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close; a negative result, such as a reset, is counted as closed
            // too.
            if (n <= 0) {
                peer_closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            // One response is enough: stop once its body is complete.
            const auto head_end = out.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto cl = out.find("Content-Length: ");
                if (cl != std::string::npos && cl < head_end) {
                    // 16 is the length of "Content-Length: ". With the head ending at offset 100
                    // and a length of 20, reading stops at 124 bytes: 100, 4 for the blank line,
                    // 20 of body. Without this header, reading goes on until the close or the
                    // deadline.
                    const std::size_t len = std::stoul(out.substr(cl + 16));
                    if (out.size() >= head_end + 4 + len) break;
                }
            }
        }
        return out;
    }
    static int status_of(const std::string& response) {
        // rfind with position 0 matches only at the very start. An empty answer, as after a
        // timeout, gives -1. The prefix is 9 characters long, so the status digits begin at index
        // 9.
        if (response.rfind("HTTP/1.1 ", 0) != 0 && response.rfind("HTTP/1.0 ", 0) != 0) return -1;
        return std::stoi(response.substr(9, 3));
    }
    static std::string body_of(const std::string& response) {
        const auto p = response.find("\r\n\r\n");
        return p == std::string::npos ? "" : response.substr(p + 4);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool peer_closed_ = false;
};

}  // namespace tv::instance::testing
