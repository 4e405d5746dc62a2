#pragma once
// The HTTP and WebSocket front of the instance on libsoup 3: request bodies
// arrive chunk by chunk (uploads stream through the multipart reader into a
// file, other bodies are capped), replies are written from memory or
// streamed from a file, and every request is logged as one line.
#include <libsoup/soup.h>

#include <memory>

#include "instance/instance.hpp"
#include "instance/server/connection_service.hpp"
#include "instance/server/socket_hub.hpp"
#include "instance/server/work_pool.hpp"

namespace tv::instance {

class SoupFrontend {
public:
    // Listens as the options say; the loop must run for anything to happen.
    static Result<std::unique_ptr<SoupFrontend>> start(Instance& instance);
    ~SoupFrontend();
    SoupFrontend(const SoupFrontend&) = delete;
    SoupFrontend& operator=(const SoupFrontend&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const;

private:
    explicit SoupFrontend(Instance& instance);

    Instance& instance_;
    SocketHub hub_;
    WorkPool pool_;
    SoupServer* server_ = nullptr;
    std::unique_ptr<ConnectionService> connections_;
    std::uint16_t port_ = 0;
    bool tls_ = false;

    friend struct FrontendAccess;
};

}  // namespace tv::instance
