/*
 * Receives the browser's redirect on server threads and hands it to the thread that waits for the
 * flow. open binds the port and starts serving; serve_callback checks the state, fills the slot
 * and signals the eventfd; take empties the slot. The mutex covers the slot and the taken flag.
 * The state, port and descriptor are set before the thread starts and then stay unchanged, so they
 * are read without it.
 */
#include "host/features/oauth/loopback_redirect.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <httplib.h>

#include "common/http/form.hpp"

namespace tv::host::oauth {

namespace {

// Why 127.0.0.1 cannot be listened on. The server library keeps the reason
// to itself, so the same steps are taken again here to learn it.
std::string listen_failure() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno_text(errno);
    // Zeroed, so the port stays 0 and the system picks a free one, as in the real attempt.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 1) != 0) {
        return errno_text(errno);
    }
    return "it failed once and then worked";
}

}  // namespace

// The style is inline because the listener has no other path from which the page could load it.
const char* const kFinishingPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessivane</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center;
         background: #303030; color: #fff; font-family: system-ui, sans-serif; text-align: center; }
  .done { font-size: 1.4em; margin-bottom: 0.5em; }
</style>
</head>
<body>
<div class="done">Done!</div>
<div>You can close this window and return to Tessivane.</div>
</body>
</html>
)";

Result<std::unique_ptr<LoopbackRedirect>> LoopbackRedirect::open(std::string state, std::chrono::milliseconds grace) {
    // The object keeps this address, which the handler's raw pointer and the thread's server
    // reference rely on. An early return destroys it half-built, hence the destructor's checks for
    // a missing server or thread.
    std::unique_ptr<LoopbackRedirect> r(new LoopbackRedirect());
    r->state_ = std::move(state);
    r->ready_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!r->ready_fd_) return fail("googleoauth: loopback listener: " + errno_text(errno));
    r->server_ = std::make_unique<httplib::Server>();
    auto& server = *r->server_;
    // One request per connection and a bounded read, so shutting down never
    // waits on an idle browser connection for longer than the grace period.
    server.set_keep_alive_max_count(1);
    // httplib takes whole seconds plus microseconds: a grace of 2500 ms becomes 2 s and 500000 us.
    const auto grace_s = std::chrono::duration_cast<std::chrono::seconds>(grace);
    const auto grace_us = std::chrono::duration_cast<std::chrono::microseconds>(grace - grace_s);
    server.set_read_timeout(grace_s.count(), grace_us.count());
    server.set_write_timeout(grace_s.count(), grace_us.count());
    auto handler = [raw = r.get()](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        std::string body, content_type;
        // httplib's params can also hold form fields from the body, so the raw target is passed
        // on.
        raw->serve_callback(req.target, status, body, content_type);
        res.status = status;
        res.set_content(body, content_type.c_str());
    };
    const char* path = "/oauth2/callback";
    server.Get(path, handler);
    server.Post(path, handler);
    server.Put(path, handler);
    server.Patch(path, handler);
    server.Delete(path, handler);
    server.Options(path, handler);
    r->port_ = server.bind_to_any_port("127.0.0.1");
    if (r->port_ < 0) return fail("googleoauth: loopback listener: listen on 127.0.0.1: " + listen_failure());
    r->thread_ = std::thread([&server] { server.listen_after_bind(); });
    // stop() only reaches a server that runs; wait for it to, so that an
    // immediate shut-down cannot leave the thread serving forever.
    for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
}

// stop makes listen_after_bind return, and the join comes before the members are destroyed, so no
// handler outlives the slot, mutex or descriptor it uses.
LoopbackRedirect::~LoopbackRedirect() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackRedirect::redirect_uri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/oauth2/callback";
}

void LoopbackRedirect::serve_callback(const std::string& target, int& status, std::string& body,
                                      std::string& content_type) {
    // Only the URL's query counts, never a form in the body.
    const auto q = target.find('?');
    const auto fields = http::parse_query(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
    // A missing state reads as empty text, so the flow's own state must not be empty; the sign-in
    // flow passes a random token.
    if (http::first_value(fields, "state").value_or("") != state_) {
        status = 400;
        body = "state mismatch";
        content_type = "text/plain; charset=utf-8";
        return;
    }
    {
        std::lock_guard lock(mu_);
        // Both tests are needed: without taken_ a second callback would be accepted after take,
        // and without slot_ a later redirect would overwrite one not yet collected.
        if (!slot_ && !taken_) {
            slot_ = Callback{http::first_value(fields, "code").value_or(""),
                             http::first_value(fields, "error").value_or("")};
            const std::uint64_t one = 1;
            // The count goes from 0 to 1 and is not read back here, so the descriptor stays
            // readable. A waiter woken at once still needs the mutex in take, and so finds the
            // slot filled.
            [[maybe_unused]] auto n = ::write(ready_fd_.get(), &one, sizeof one);
        }
    }
    status = 200;
    body = kFinishingPage;
    content_type = "text/html; charset=utf-8";
}

std::optional<Callback> LoopbackRedirect::take() {
    std::lock_guard lock(mu_);
    if (!slot_) return std::nullopt;
    taken_ = true;
    // The exchange leaves the slot empty; moving out of the optional alone would leave it holding
    // a moved-from Callback.
    return std::exchange(slot_, std::nullopt);
}

}  // namespace tv::host::oauth
