/*
 * Gives tests blocking access to the instance on the loopback address. Api sends each request
 * through call(), which adds the bearer token and turns the outcome into an Answer, while Socket
 * performs the WebSocket handshake in its constructor and then exchanges frames through
 * send_text() and next(). Network failures come back as values: status -1, open() false or
 * nullopt. Tests must therefore check these before using the content.
 */
#pragma once
// A small client of the instance's API over real HTTP (cpp-httplib) and its
// WebSocket (a minimal RFC 6455 client on a plain socket, with deadlines).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace tv::instance::testing {

using nlohmann::json;

struct Answer {
    int status = 0;
    std::string body;
    // Text that is not JSON, such as the empty body of a 204, gives a discarded value instead of
    // throwing here. Calling at() on that value does throw, so check the status first.
    json j() const { return json::parse(body, nullptr, false); }
};

class Api {
public:
    explicit Api(int port) : port_(port), http_("127.0.0.1", port) {
        // With these limits a server that hangs produces a failed Answer instead of blocking the
        // test run for good.
        http_.set_read_timeout(30, 0);
        http_.set_write_timeout(30, 0);
        http_.set_connection_timeout(10, 0);
    }
    int port() const { return port_; }
    // Read anew for each request, so assigning it switches the session and clearing it makes the
    // client anonymous.
    std::string token;

    // `raw` wins over `body` and is sent unchanged, which allows payloads that are not valid JSON.
    // GET and OPTIONS ignore both.
    Answer call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
                std::optional<std::string> raw = std::nullopt) {
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        const std::string payload = raw ? *raw : (body ? body->dump() : "");
        auto answer = [](const httplib::Result& r) {
            // Without any HTTP response the status is -1, which no real answer can have, and the
            // body holds the reason.
            if (!r) return Answer{-1, "transport: " + httplib::to_string(r.error())};
            return Answer{r->status, r->body};
        };
        if (method == "GET") return answer(http_.Get(path, h));
        if (method == "DELETE") {
            return answer(payload.empty() ? http_.Delete(path, h) : http_.Delete(path, h, payload, "application/json"));
        }
        if (method == "POST") return answer(http_.Post(path, h, payload, "application/json"));
        if (method == "OPTIONS") return answer(http_.Options(path, h));
        return Answer{-1, "unknown method"};
    }
    Answer get(const std::string& p) { return call("GET", p); }
    Answer post(const std::string& p, const json& b) { return call("POST", p, b); }
    Answer del(const std::string& p) { return call("DELETE", p); }

    httplib::Client& http() { return http_; }

private:
    int port_;
    httplib::Client http_;
};

// A WebSocket client for tests: every read has a deadline.
class Socket {
public:
    // `receive_buffer` (bytes, 0: the system's) keeps a client that does
    // not read from soaking up much in its own kernel buffer.
    explicit Socket(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This has to precede connect(), because the TCP window scaling is settled during the
        // connection handshake.
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string req = "GET /api/socket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        write_all(req);
        std::string head;
        // Reading byte by byte stops exactly after the blank line. A larger read could swallow the
        // start of a first frame sent right behind the headers, and next() would then lose its
        // place in the stream.
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if (!read_exact(&c, 1, std::chrono::seconds(10))) return;
            head.push_back(c);
        }
        open_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return open_; }

    void send_text(const std::string& text) {
        std::string f;
        // 0x81 is the final-fragment bit plus opcode 1, so each text goes out as one unfragmented
        // frame.
        f.push_back(static_cast<char>(0x81));
        // RFC 6455 requires frames from a client to be masked. The mask need not be random for a
        // test.
        const unsigned char mask[4] = {1, 2, 3, 4};
        // Lengths below 126 fit in the second byte, and longer ones follow in two bytes, high byte
        // first, which reach up to 65535. A text of 5 bytes gives 0x85, and one of 300 gives 0xFE
        // 0x01 0x2C.
        if (text.size() < 126) {
            f.push_back(static_cast<char>(0x80 | text.size()));
        } else {
            f.push_back(static_cast<char>(0x80 | 126));
            f.push_back(static_cast<char>(text.size() >> 8));
            f.push_back(static_cast<char>(text.size() & 0xff));
        }
        f.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i) f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        write_all(f);
    }
    void send_json(const json& j) { send_text(j.dump()); }

    // The next text frame as JSON; nullopt on close or when nothing came in
    // time. `close_code` receives the code of a close frame.
    std::optional<json> next(std::chrono::milliseconds wait = std::chrono::seconds(10), int* close_code = nullptr) {
        // `wait` applies to each read separately, so a call that skips several frames can take
        // longer than `wait` in total.
        while (true) {
            unsigned char h[2];
            if (!read_exact(reinterpret_cast<char*>(h), 2, wait)) return std::nullopt;
            // Frames from a server carry no mask, so the top bit is dropped and no masking key is
            // read. The values 126 and 127 announce a longer length field.
            std::uint64_t len = h[1] & 0x7f;
            if (len == 126) {
                unsigned char e[2];
                if (!read_exact(reinterpret_cast<char*>(e), 2, wait)) return std::nullopt;
                len = (e[0] << 8) | e[1];
            } else if (len == 127) {
                unsigned char e[8];
                if (!read_exact(reinterpret_cast<char*>(e), 8, wait)) return std::nullopt;
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | e[i];
            }
            std::string payload(len, '\0');
            if (len && !read_exact(payload.data(), len, wait)) return std::nullopt;
            const int op = h[0] & 0x0f;
            if (op == 0x8) {
                // A close frame may be empty, and then `close_code` keeps what the caller put
                // there. Otherwise the code comes high byte first: 0x03 0xE8 is 1000.
                if (close_code && payload.size() >= 2) {
                    *close_code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
                }
                return std::nullopt;
            }
            // A text frame that is not JSON returns a discarded value, which is distinct from the
            // nullopt for a close or timeout.
            if (op == 0x1) return json::parse(payload, nullptr, false);
            // pings and others: skip
        }
    }

private:
    void write_all(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return where SIGPIPE would kill the test process. A failure
            // is not reported here.
            const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    bool read_exact(char* out, std::size_t n, std::chrono::milliseconds wait) {
        // One deadline covers all n bytes, so a peer that trickles data cannot extend it. The time
        // left is worked out again before each poll().
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::size_t got = 0;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            // Zero means the peer closed the connection. Callers see the same false as for a
            // timeout, and bytes already received are not put back.
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
    bool open_ = false;
};

}  // namespace tv::instance::testing
