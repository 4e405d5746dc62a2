#pragma once
// The one-shot listener the browser is sent back to: an HTTP server on
// 127.0.0.1 with a port the system chooses, whose only route is
// "/oauth2/callback" (any method). A redirect whose "state" is not the
// flow's gets 400 "state mismatch" and changes nothing; the first one that
// matches is kept for the flow, later ones are dropped; every matching one
// gets the finishing page. The server is shut down by the destructor, whose
// wait for requests in progress is bounded by the grace period.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace httplib {
class Server;
}

namespace tv::host::oauth {

// What a matching redirect carried: the first "code" and "error" values.
struct Callback {
    std::string code;
    std::string error_code;
};

class LoopbackRedirect {
public:
    // Listens and starts serving; "googleoauth: loopback listener: %w" when
    // the port cannot be opened.
    static Result<std::unique_ptr<LoopbackRedirect>> open(std::string state, std::chrono::milliseconds grace);
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect&) = delete;
    LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/oauth2/callback".
    std::string redirect_uri() const;
    // Readable once a callback is waiting.
    int ready_fd() const { return ready_fd_.get(); }
    // The first accepted callback, once ready_fd() is readable.
    std::optional<Callback> take();

private:
    LoopbackRedirect() = default;
    void serve_callback(const std::string& target, int& status, std::string& body, std::string& content_type);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string state_;
    int port_ = -1;
    UniqueFd ready_fd_;
    std::mutex mu_;  // guards the slot below
    std::optional<Callback> slot_;
    bool taken_ = false;
};

// The page the browser shows after the redirect.
extern const char* const kFinishingPage;

}  // namespace tv::host::oauth
