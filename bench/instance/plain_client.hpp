#pragma once
// A plain client of the instance for benchmarks: framed MLS messages with
// opaque ciphertext (the server reads only their clear header) that carry
// their send time, and a bare WebSocket reading frames as they arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "mls/messages/mls_message.hpp"

namespace tv::bench {

// A PrivateMessage of `ciphertext_size` bytes (at least 8) whose first eight
// carry `stamp`, base64 as the API takes it.
inline std::string framed(const std::string& group, std::uint64_t epoch, tv::mls::ContentType type, std::uint64_t stamp,
                          std::size_t ciphertext_size = 200) {
    tv::mls::PrivateMessage pm;
    pm.group_id = tv::to_bytes(group);
    pm.epoch = epoch;
    pm.content_type = type;
    pm.encrypted_sender_data = tv::Bytes(28, 0x5a);
    pm.ciphertext = tv::Bytes(ciphertext_size < 8 ? 8 : ciphertext_size, 0xa5);
    for (int i = 0; i < 8; ++i) pm.ciphertext[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    tv::mls::MLSMessage m;
    m.message = pm;
    return tv::base64::encode(*tv::mls::encode_to_bytes(m));
}

inline std::string welcome_bytes() {
    tv::mls::MLSMessage m;
    tv::mls::Welcome w;
    w.cipher_suite = 1;
    w.encrypted_group_info = tv::Bytes(64, 1);
    m.message = w;
    return tv::base64::encode(*tv::mls::encode_to_bytes(m));
}

inline std::uint64_t stamp_of(const std::string& b64) {
    auto bytes = tv::base64::decode(b64);
    if (!bytes) return 0;
    auto m = tv::mls::decode_from_bytes<tv::mls::MLSMessage>(*bytes);
    if (!m) return 0;
    const auto* pm = std::get_if<tv::mls::PrivateMessage>(&m->message);
    if (pm == nullptr || pm->ciphertext.size() < 8) return 0;
    std::uint64_t s = 0;
    for (int i = 0; i < 8; ++i) s |= std::uint64_t{pm->ciphertext[i]} << (8 * i);
    return s;
}

// Nanoseconds on the steady clock.
inline std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// One client WebSocket; frames read from a buffer as they arrive.
struct Ws {
    int fd = -1;
    std::string buf;
    bool open(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const std::string req = "GET /api/socket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
        return head.rfind("HTTP/1.1 101", 0) == 0;
    }
    void send_text(const std::string& t) {
        std::string f;
        f.push_back(static_cast<char>(0x81));
        if (t.size() < 126) {
            f.push_back(static_cast<char>(0x80 | t.size()));
        } else {
            f.push_back(static_cast<char>(0x80 | 126));
            f.push_back(static_cast<char>(t.size() >> 8));
            f.push_back(static_cast<char>(t.size() & 0xff));
        }
        f.append("\0\0\0\0", 4);  // a zero mask leaves the payload as it is
        f += t;
        ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    // Appends what is readable; calls `on_text` for each complete frame.
    template <class F>
    bool pump(F&& on_text) {
        char tmp[65536];
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n > 0) buf.append(tmp, static_cast<std::size_t>(n));
        while (buf.size() >= 2) {
            std::size_t len = static_cast<unsigned char>(buf[1]) & 0x7f, off = 2;
            if (len == 126) {
                if (buf.size() < 4) break;
                len = (static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]);
                off = 4;
            } else if (len == 127) {
                if (buf.size() < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf[2 + i]);
                off = 10;
            }
            if (buf.size() < off + len) break;
            if ((buf[0] & 0x0f) == 1) on_text(std::string_view(buf).substr(off, len));
            buf.erase(0, off + len);
        }
        return true;
    }
};

}  // namespace tv::bench
