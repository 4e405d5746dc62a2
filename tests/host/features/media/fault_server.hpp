#pragma once
// One small HTTP server on 127.0.0.1 whose paths each answer in a chosen way,
// well-behaved or faulty: a file, a status with a body, a redirect, silence
// after the head, a slow steady trickle, a body cut short. It reads each
// request whole (also a chunked upload) before answering, and records every
// request's head and body size, so tests can check what was sent (the
// Authorization header, the multipart part).
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace tv::test {

struct FaultAnswer {
    enum class Kind { Body, Redirect, Silence, Trickle, CutShort };
    Kind kind = Kind::Body;
    int status = 200;
    std::string body;      // Body, Trickle, CutShort (what is promised)
    std::string location;  // Redirect
    std::size_t piece = 1;                      // Trickle: bytes per piece
    std::chrono::milliseconds interval{0};      // Trickle: pause between pieces

    static FaultAnswer make(Kind kind, int status, std::string body) {
        FaultAnswer a;
        a.kind = kind;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static FaultAnswer file(std::string bytes) { return make(Kind::Body, 200, std::move(bytes)); }
    static FaultAnswer status_with(int status, std::string body) { return make(Kind::Body, status, std::move(body)); }
    static FaultAnswer redirect(std::string to) {
        auto a = make(Kind::Redirect, 302, "");
        a.location = std::move(to);
        return a;
    }
    // The head (promising `length` bytes), then nothing until the server stops.
    static FaultAnswer silence(std::size_t length) { return make(Kind::Silence, 200, std::string(length, 'x')); }
    static FaultAnswer trickle(std::string bytes, std::size_t piece, std::chrono::milliseconds interval) {
        auto a = make(Kind::Trickle, 200, std::move(bytes));
        a.piece = piece;
        a.interval = interval;
        return a;
    }
    // Promises the whole body, sends its first half, closes.
    static FaultAnswer cut_short(std::string bytes) { return make(Kind::CutShort, 200, std::move(bytes)); }
};

struct SeenRequest {
    std::string method, path;
    std::string head;  // request line and header fields
    std::string body;  // decoded from chunks when sent chunked
    std::optional<std::string> header(const std::string& name) const {
        std::string lower_head;
        for (char c : head) lower_head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        std::string key = "\r\n";
        for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        key += ":";
        const auto at = lower_head.find(key);
        if (at == std::string::npos) return std::nullopt;
        const auto start = head.find_first_not_of(' ', at + key.size());
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

class FaultServer {
public:
    FaultServer() : raw_([this](RawServer& s, int fd, const std::string& got) { serve(s, fd, got); }) {}

    // Answers for a path (without the query); other paths get 404.
    void on(const std::string& path, FaultAnswer answer) {
        std::lock_guard lock(mu_);
        answers_[path] = std::move(answer);
    }
    std::string url(const std::string& path) const { return raw_.url(path); }
    int port() const { return raw_.port(); }
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    // Reads from `fd` into `buf` until it holds at least `n` bytes; false on
    // end, error or ten seconds without data.
    static bool fill(int fd, std::string& buf, std::size_t n) {
        char chunk[65536];
        while (buf.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    static bool fill_line(int fd, std::string& buf, std::size_t from, std::size_t& eol) {
        for (;;) {
            eol = buf.find("\r\n", from);
            if (eol != std::string::npos) return true;
            if (!fill(fd, buf, buf.size() + 1)) return false;
        }
    }

    // The request body after the head: by Content-Length or by chunks.
    static std::string read_body(int fd, const SeenRequest& req, std::string rest) {
        if (auto len = req.header("Content-Length")) {
            const auto n = static_cast<std::size_t>(std::strtoull(len->c_str(), nullptr, 10));
            fill(fd, rest, n);
            return rest.substr(0, n);
        }
        auto te = req.header("Transfer-Encoding");
        if (!te || te->find("chunked") == std::string::npos) return {};
        std::string body;
        std::size_t at = 0, eol = 0;
        for (;;) {
            if (!fill_line(fd, rest, at, eol)) return body;
            const auto size = static_cast<std::size_t>(std::strtoull(rest.c_str() + at, nullptr, 16));
            if (size == 0) return body;
            if (!fill(fd, rest, eol + 2 + size + 2)) return body;
            body.append(rest, eol + 2, size);
            at = eol + 2 + size + 2;
        }
    }

    void serve(RawServer& server, int fd, const std::string& got) {
        const auto end = got.find("\r\n\r\n");
        if (end == std::string::npos) return;
        SeenRequest req;
        req.head = got.substr(0, end + 2);
        const auto sp1 = req.head.find(' '), sp2 = req.head.find(' ', sp1 + 1);
        req.method = req.head.substr(0, sp1);
        req.path = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
        req.path = req.path.substr(0, req.path.find('?'));
        req.body = read_body(fd, req, got.substr(end + 4));
        FaultAnswer a = FaultAnswer::status_with(404, "404 page not found");
        {
            std::lock_guard lock(mu_);
            seen_.push_back(req);
            if (auto it = answers_.find(req.path); it != answers_.end()) a = it->second;
        }
        auto head = [&](std::size_t length, const std::string& extra = "") {
            return "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(length) +
                   "\r\nConnection: close\r\n" + extra + "\r\n";
        };
        using K = FaultAnswer::Kind;
        switch (a.kind) {
            case K::Body:
                RawServer::send_all(fd, head(a.body.size()) + a.body);
                break;
            case K::Redirect:
                RawServer::send_all(fd, head(0, "Location: " + a.location + "\r\n"));
                break;
            case K::Silence:
                RawServer::send_all(fd, head(a.body.size()));
                while (server.pause(std::chrono::milliseconds(200))) {
                }
                break;
            case K::Trickle:
                if (!RawServer::send_all(fd, head(a.body.size()))) break;
                for (std::size_t at = 0; at < a.body.size(); at += a.piece) {
                    if (at > 0 && !server.pause(a.interval)) break;
                    if (!RawServer::send_all(fd, a.body.substr(at, a.piece))) break;
                }
                break;
            case K::CutShort:
                RawServer::send_all(fd, head(a.body.size()) + a.body.substr(0, a.body.size() / 2));
                break;
        }
        ::shutdown(fd, SHUT_WR);
    }

    mutable std::mutex mu_;
    std::map<std::string, FaultAnswer> answers_;
    std::vector<SeenRequest> seen_;
    RawServer raw_;  // last: stops (and joins) before the maps go
};

}  // namespace tv::test
