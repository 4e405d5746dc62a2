#pragma once
// The host's one HTTP client (libcurl underneath). Every request gets a fresh
// transfer: no cookies, no state shared between calls.
//
// What every request gets:
//   - http and https only, also for every redirect hop; redirects (301, 302,
//     303, 307, 308 with a Location) followed up to `max_redirects`, the
//     final URL reported in the head; Authorization and Cookie headers go
//     only to the scheme, host and port the request began at;
//   - proxies from the environment: http_proxy/HTTP_PROXY, https_proxy/
//     HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY; never for this
//     machine (localhost, 127.0.0.0/8, ::1);
//   - the system's CA roots for TLS;
//   - an optional overall deadline, an optional idle period (no byte sent
//     or received for that long ends the transfer; a slow but steady one runs
//     on), and cancellation through a CancelView;
//   - the status code as data: a 404 or 500 is a response, not an error.
//
// Bodies stream both ways: the response goes to a sink chunk by chunk (or is
// collected whole when no sink is given), a request body can come from a
// source, and multipart/form-data parts can be streamed too, so a file is
// never held whole in memory.
//
// Failures before the final response's head arrived, and failures while its
// body is read, both come back as errors; a caller that must tell them apart
// passes `on_head` and notes that it was called.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/http/headers.hpp"

namespace tv::http {

using Clock = std::chrono::steady_clock;

// The error kinds a caller may need to recognise through any wrapping.
inline constexpr Sentinel kCanceled{"request canceled"};
inline constexpr Sentinel kDeadlineExceeded{"deadline exceeded"};
// The text of an idle failure names the period: "no data for 1m0s".
inline constexpr Sentinel kIdle{"no data"};

// A request body read piece by piece.
struct BodySource {
    // Fills the front of `buf` and says how much; 0 means the end. An error
    // ends the transfer and is what the request returns.
    std::function<Result<std::size_t>(std::span<char> buf)> read;
    // Starts over from the first byte, for a redirect that sends the body
    // again; empty when the source cannot.
    std::function<Status()> rewind;
    // Total length when known; a body of unknown length goes out chunked.
    std::optional<std::uint64_t> size;
};

// Streams the file at `path` (opened now; closed with the last copy of the
// source). `with_size` sends its length; without it the body goes out chunked.
Result<BodySource> file_source(const std::filesystem::path& path, bool with_size = true);

// One part of a multipart/form-data body. The boundary is random.
struct FormPart {
    std::string name;
    std::string filename;      // empty: no file name
    std::string content_type;  // empty: none given
    std::variant<std::string, BodySource> content;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // At most one of these three bodies.
    std::optional<std::string> body;
    std::optional<BodySource> body_source;
    std::vector<FormPart> form;
};

struct Options {
    // The whole exchange, redirects and body included, must end by then.
    std::optional<Clock::time_point> deadline;
    // Fail when no byte has been sent or received for this long (connecting
    // and waiting for the head count as silence too).
    std::optional<Clock::duration> idle;
    CancelView cancel;
    int max_redirects = 10;    // 0: redirects are answered as they are
    bool decompress = false;   // ask for compressed bodies and undo the compression
    // A body collected in Response::body stops there: the bytes up to the
    // cap are kept, Response::cut is set and the rest is not read.
    std::optional<std::size_t> max_body;
};

struct Head {
    long status = 0;
    std::string reason;  // "Not Found"; the standard phrase when the server sent none
    Headers headers;     // of the final response
    std::string url;     // the final URL, after redirects
    int redirects = 0;   // how many were followed

    // "404 Not Found".
    std::string status_text() const;
};

enum class Next { Continue, Stop };

struct Handlers {
    // Called once the final response's head is complete; Stop ends the
    // transfer without reading the body (the request still succeeds).
    std::function<Result<Next>(const Head&)> on_head;
    // Each body chunk in order; Stop ends the transfer there (the request
    // still succeeds). Without it the body is collected in Response::body.
    std::function<Result<Next>(std::string_view chunk)> on_body;
};

struct Response {
    Head head;
    std::string body;      // only when no on_body handler was given
    bool stopped = false;  // a handler asked to stop; the rest was not read
    bool cut = false;      // the body was longer than Options::max_body
};

// The cap for a JSON reply held in memory: far above any answer we read.
inline constexpr std::size_t kJsonReplyCap = std::size_t{1} << 20;

// A body as an error text quotes it: the first bytes only, with "..." when
// there was more.
std::string body_excerpt(std::string_view body, bool more = false);

// "reply larger than 1048576 bytes", for a reply cut at `cap`.
std::string too_large_text(std::size_t cap);

// Sends `request` and reads its response. Errors: a request that cannot be
// made ("<METHOD> <url>: <reason>", the URL without its query), kCanceled,
// kDeadlineExceeded, kIdle (text "no data for <period>"), or a handler's own
// error unchanged.
Result<Response> send(const Request& request, const Options& options, const Handlers& handlers = {});

// The standard reason phrase of a status code, "" when unknown.
std::string_view reason_phrase(long status);

}  // namespace tv::http
