#pragma once
// The bytes of a response body, read the way the web view glue does: through
// write_body into a socket, drained by another thread.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/base/http_serve/asset_response.hpp"
#include "host/base/http_serve/body_writer.hpp"

namespace tv::test {

inline std::string body_text(const host::http_serve::AssetResponse& r) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "<socketpair failed>";
    std::string out;
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    });
    auto st = host::http_serve::write_body(fds[1], r.body);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    if (!st) return "<write failed: " + st.error().text() + ">";
    return out;
}

}  // namespace tv::test
