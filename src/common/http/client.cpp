/*
 * Sends one HTTP request with libcurl and follows its redirects itself. send() configures a single
 * easy handle, then run_hop() drives it once per hop on a multi handle, so that cancellation, a
 * deadline or idle time can interrupt the wait. The callbacks share one Transfer: header_cb and
 * write_cb gather head and body or pass them to the caller's handlers, and progress_cb looks for a
 * reason to abort. A callback can only make libcurl fail, so it leaves the real reason in the
 * Transfer, which send() reads before libcurl's own result.
 */
#include "common/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/sigpipe_block.hpp"
#include "common/http/duration_text.hpp"
#include "common/http/proxy_env.hpp"
#include "common/http/url.hpp"

namespace tv::http {

namespace {

// Must come before the first handle is made; call_once also holds back concurrent first calls
// until the setup has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The request's URL as error texts show it: without user information, query
// or fragment, which may carry credentials (signed download links do).
std::string url_for_messages(std::string_view url) {
    // A missing mark gives npos, the largest value, so min picks the mark that exists, and with
    // neither the whole URL is kept.
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority = scheme_end + 3;
    const auto path = std::min(url.find('/', authority), url.size());
    const auto at = url.rfind('@', path);
    if (at == std::string_view::npos || at < authority) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

// Line ends are stripped only at the back, where header lines carry them; a bare CR LF therefore
// trims to nothing, which marks the end of a head.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The answers that send a request elsewhere. 300 (a list of choices), 304
// (the cached copy is current) and 305 (a proxy to use) are answers of their
// own, whatever Location they carry.
bool is_followed_redirect(const Head& head) {
    const long st = head.status;
    if (st != 301 && st != 302 && st != 303 && st != 307 && st != 308) return false;
    const auto location = head.headers.get("Location");
    // Without a usable Location there is nowhere to go, so the answer counts as final and reaches
    // the caller.
    return location && !trim(*location).empty();
}


enum class Abort { None, Canceled, Deadline, Idle };

// Everything the callbacks of one transfer share; they all run on the
// calling thread, inside curl_multi_perform.
struct Transfer {
    // Both pointers are borrowed from the arguments of send(), which outlive the transfer.
    const Options* options = nullptr;
    const Handlers* handlers = nullptr;
    CURL* easy = nullptr;

    Response response;
    Head current;             // the head being read
    bool in_head = false;     // between a status line and its blank line
    bool head_done = false;   // response.head holds the final head
    bool stop_asked = false;  // a handler said Stop
    bool redirect = false;    // this hop's answer sends us on; its body is dropped
    int redirects = 0;        // hops taken so far
    // An error from a handler or a body source; send() returns it in place of libcurl's result.
    std::optional<Error> callback_error;

    Clock::time_point last_activity = Clock::now();
    // Byte counts at the last progress call, kept so that only a change counts as activity.
    curl_off_t dl_seen = 0, ul_seen = 0;
    Abort abort = Abort::None;

    void touch() { last_activity = Clock::now(); }

    // Whether the transfer must end now, and why.
    bool should_abort() {
        // The first reason found sticks, so a deadline passing after a cancellation does not
        // change the error reported.
        if (abort != Abort::None) return true;
        const auto now = Clock::now();
        if (options->cancel.cancelled()) {
            abort = Abort::Canceled;
        } else if (options->deadline && now >= *options->deadline) {
            abort = Abort::Deadline;
        } else if (options->idle && now - last_activity >= *options->idle) {
            abort = Abort::Idle;
        }
        return abort != Abort::None;
    }

    // Milliseconds until the next moment should_abort() may change its mind.
    long wait_ms() const {
        const auto now = Clock::now();
        // Starts from one second and is only ever shortened, by the cancellation test, the
        // deadline and the idle limit.
        auto until = now + std::chrono::seconds(1);
        if (options->cancel.ended) {
            // A view without wake-up descriptors is only noticed by testing it.
            until = std::min(until, now + std::chrono::milliseconds(options->cancel.wake_fds.empty() ? 50 : 250));
        }
        if (options->deadline) until = std::min(until, *options->deadline);
        if (options->idle) until = std::min(until, last_activity + *options->idle);
        // Rounded up so that 0.3 ms left waits 1 ms instead of spinning on 0; a moment already
        // past comes out negative and is raised to 0 below.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        return std::max<long>(0, static_cast<long>(ms));
    }

    void deliver_head() {
        response.head = std::move(current);
        current = {};
        // HTTP/2 status lines carry no reason, so the usual phrase for the status is filled in.
        if (response.head.reason.empty()) response.head.reason = std::string(reason_phrase(response.head.status));
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) response.head.url = url;
        response.head.redirects = redirects;
        head_done = true;
    }

    // False ends the transfer (a handler's Stop or error).
    bool run_head_handler() {
        if (!handlers->on_head) return true;
        auto next = handlers->on_head(response.head);
        if (!next) {
            // An error and a Stop both end the transfer, but are recorded apart: send() fails for
            // the first and returns the partial response for the second.
            callback_error = std::move(next.error());
            return false;
        }
        if (*next == Next::Stop) {
            stop_asked = true;
            return false;
        }
        return true;
    }

    bool on_header_line(std::string_view line) {
        touch();
        if (line.starts_with("HTTP/")) {
            // One hop may bring several heads, such as a 100 before the final 200, so each status
            // line starts afresh.
            current = {};
            in_head = true;
            const auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                long code = 0;
                std::size_t i = 0;
                while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
                // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; the digits end
                // at the first other character.
                current.status = code;
                current.reason = std::string(trim(rest.substr(i)));
            }
            return true;
        }
        if (!in_head) return true;  // trailers after the final body
        if (trim(line).empty()) {
            in_head = false;
            const long st = current.status;
            // An interim head is not delivered; the next status line replaces it.
            if (st >= 100 && st < 200) return true;
            // With max_redirects at 0 a redirect is delivered like any other answer. When it is
            // followed, the head stays in current, where send() reads its status.
            if (options->max_redirects > 0 && is_followed_redirect(current)) {
                redirect = true;  // send() goes on to the next hop
                return true;
            }
            deliver_head();
            return run_head_handler();
        }
        if ((line.front() == ' ' || line.front() == '\t') && !current.headers.empty()) {
            // An obsolete folded continuation of the previous field.
            current.headers.extend_last(trim(line));
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        current.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        return true;
    }

    bool on_body(std::string_view chunk) {
        touch();
        // Returning true lets libcurl read the hop to its end, although the bytes are dropped.
        if (redirect) return true;
        // Covers body bytes that come before a final head was completed: the head handler still
        // runs before the body handler.
        if (!head_done) {
            deliver_head();
            if (!run_head_handler()) return false;
        }
        if (!handlers->on_body) {
            // With a limit of 10 and 8 bytes held, a chunk of 5 exceeds the 2 left: 2 are kept and
            // the response is marked cut. A body of exactly 10 is not cut. The stored size never
            // passes the limit, so the subtraction cannot wrap.
            if (options->max_body && chunk.size() > *options->max_body - response.body.size()) {
                response.body.append(chunk.substr(0, *options->max_body - response.body.size()));
                response.cut = true;
                stop_asked = true;
                return false;
            }
            response.body.append(chunk);
            return true;
        }
        auto next = handlers->on_body(chunk);
        if (!next) {
            callback_error = std::move(next.error());
            return false;
        }
        if (*next == Next::Stop) {
            stop_asked = true;
            return false;
        }
        return true;
    }
};

size_t header_cb(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    // Any count other than len makes libcurl fail the transfer; header lines are not empty, so 0
    // serves.
    return t->on_header_line(std::string_view(data, len)) ? len : 0;
}

size_t write_cb(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    // A named error value is used because 0 would equal the length of an empty chunk and pass for
    // success.
    return t->on_body(std::string_view(data, len)) ? len : CURL_WRITEFUNC_ERROR;
}

int progress_cb(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(ud);
    // libcurl also calls this when nothing has moved; touching the clock each time would keep the
    // idle limit from ever being reached.
    if (dlnow != t->dl_seen || ulnow != t->ul_seen) {
        t->dl_seen = dlnow;
        t->ul_seen = ulnow;
        t->touch();
    }
    // Nonzero makes libcurl end the transfer; the reason stays in t->abort for send().
    return t->should_abort() ? 1 : 0;
}

// A streamed body: the source plus the transfer that reports its errors.
struct SourceFeed {
    // Points into the request, which must stay in place until the transfer ends.
    const BodySource* source = nullptr;
    Transfer* transfer = nullptr;
};

size_t read_cb(char* buf, size_t size, size_t n, void* ud) {
    auto* feed = static_cast<SourceFeed*>(ud);
    auto got = feed->source->read(std::span<char>(buf, size * n));
    if (!got) {
        feed->transfer->callback_error = std::move(got.error());
        return CURL_READFUNC_ABORT;
    }
    // Zero tells libcurl that the body is complete, and a count larger than the buffer is cut to
    // its size.
    return std::min(*got, size * n);
}

int seek_cb(void* ud, curl_off_t offset, int origin) {
    auto* feed = static_cast<SourceFeed*>(ud);
    // A source can only go back to its start. Any other seek, or a source without rewind, is
    // answered as impossible rather than failed.
    if (offset != 0 || origin != SEEK_SET || !feed->source->rewind) return CURL_SEEKFUNC_CANTSEEK;
    auto st = feed->source->rewind();
    if (!st) {
        feed->transfer->callback_error = std::move(st.error());
        return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
}

// Sets up the request body; `feeds` keeps the callbacks' arguments alive.
Status set_body(CURL* h, const Request& req, Transfer& t, std::vector<std::unique_ptr<SourceFeed>>& feeds,
                std::unique_ptr<curl_mime, MimeDeleter>& mime, curl_slist*& extra) {
    // A body that is present but empty still counts as one, so it cannot be combined with a source
    // or a form.
    const int kinds = (req.body ? 1 : 0) + (req.body_source ? 1 : 0) + (req.form.empty() ? 0 : 1);
    if (kinds > 1) return fail("http: a request takes one kind of body");
    if (req.body) {
        // The explicit size lets the body contain zero bytes. libcurl does not copy what
        // POSTFIELDS points to, so the request has to outlive the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.body_source) {
        if (!req.body_source->read) return fail("http: body source without a reader");
        // Each feed is allocated on its own, so the address given to libcurl stays valid when the
        // vector grows.
        auto& feed = feeds.emplace_back(std::make_unique<SourceFeed>(SourceFeed{&*req.body_source, &t}));
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(h, CURLOPT_READDATA, feed.get());
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_cb);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, feed.get());
        if (req.body_source->size) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*req.body_source->size));
        } else {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
            // send() uses this list only as a sign that the body is chunked and then frees it;
            // header_lines() writes the actual header for each hop.
            extra = curl_slist_append(extra, "Transfer-Encoding: chunked");
        }
    } else if (!req.form.empty()) {
        mime.reset(curl_mime_init(h));
        if (!mime) return fail("http: out of memory");
        for (const auto& p : req.form) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
            if (const auto* bytes = std::get_if<std::string>(&p.content)) {
                // curl_mime_data copies the bytes, unlike the callback parts below, which read
                // from the source during the transfer.
                curl_mime_data(part, bytes->data(), bytes->size());
            } else {
                const auto& src = std::get<BodySource>(p.content);
                if (!src.read) return fail("http: form part without a reader");
                auto& feed = feeds.emplace_back(std::make_unique<SourceFeed>(SourceFeed{&src, &t}));
                // An unknown size is passed as -1.
                const curl_off_t size = src.size ? static_cast<curl_off_t>(*src.size) : -1;
                curl_mime_data_cb(part, size, read_cb, seek_cb, nullptr, feed.get());
            }
        }
        // The handle only refers to the form, so send() keeps its owner alive across the hops.
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    }
    return {};
}

}  // namespace

std::string Head::status_text() const {
    std::string out = std::to_string(status);
    if (!reason.empty()) out += " " + reason;
    return out;
}

namespace {

// Where credentials may go: the scheme, host and port the request began at.
std::string origin_of(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return {};
    // The scheme is part of the text, so going from https to http on the same host counts as
    // another origin.
    return parsed->scheme + "://" + parsed->authority();
}

// These headers describe a body, so header_lines() leaves them out whenever a hop sends none, as
// after a POST that a redirect turned into a GET.
bool is_body_header(std::string_view name) {
    return equal_ignoring_case(name, "Content-Type") || equal_ignoring_case(name, "Content-Length") ||
           equal_ignoring_case(name, "Transfer-Encoding");
}

bool is_credential_header(std::string_view name) {
    return equal_ignoring_case(name, "Authorization") || equal_ignoring_case(name, "Cookie");
}

// The request's header lines for one hop.
std::unique_ptr<curl_slist, SlistDeleter> header_lines(const Request& request, bool with_body, bool chunked,
                                                       bool with_credentials) {
    curl_slist* list = nullptr;
    if (with_body && chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
    // No "Expect: 100-continue" pause before large bodies.
    list = curl_slist_append(list, "Expect:");
    for (const auto& f : request.headers.fields()) {
        if (!with_body && is_body_header(f.name)) continue;
        if (!with_credentials && is_credential_header(f.name)) continue;
        // libcurl takes "Name;" as a header with an empty value, while "Name:" would remove the
        // header instead.
        list = curl_slist_append(list, (f.name + (f.value.empty() ? ";" : ": " + f.value)).c_str());
    }
    return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

// Runs one hop of the transfer to its end; gives libcurl's result, or none
// when it ended without one (our abort, a handler's stop).
std::optional<CURLcode> run_hop(CURLM* multi, CURL* h, Transfer& t, const Options& options) {
    curl_multi_add_handle(multi, h);
    std::vector<curl_waitfd> wake(options.cancel.wake_fds.size());
    std::optional<CURLcode> done;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            done = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            // The transfer's result is only available from this message queue; curl_multi_perform
            // reports just the state of the multi handle.
            if (msg->msg == CURLMSG_DONE) done = msg->data.result;
        }
        // Tested before should_abort(), so a transfer that finishes right at its deadline keeps
        // its result.
        if (done || running == 0) break;
        if (t.should_abort()) break;
        // Filled in again each round, which also clears the events reported by the previous poll.
        for (std::size_t i = 0; i < wake.size(); ++i) wake[i] = {options.cancel.wake_fds[i], CURL_WAIT_POLLIN, 0};
        // Returns on socket activity, on a readable wake-up descriptor or after wait_ms(),
        // whichever comes first.
        curl_multi_poll(multi, wake.data(), static_cast<unsigned>(wake.size()), static_cast<int>(t.wait_ms()), nullptr);
    }
    // Has to happen before the next hop can add the same handle again; open connections stay with
    // the multi handle for reuse.
    curl_multi_remove_handle(multi, h);
    return done;
}

}  // namespace

Result<Response> send(const Request& request, const Options& options, const Handlers& handlers) {
    global_init();
    // Made from the first URL, so a message about a later hop still names the request the caller
    // made.
    const std::string shown_url = request.method + " " + url_for_messages(request.url);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return fail(shown_url + ": cannot start a transfer");
    CURL* h = easy.get();

    Transfer t;
    t.options = &options;
    t.handlers = &handlers;
    t.easy = h;

    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
        return fail(shown_url + ": invalid URL");
    }
    // Holds for redirect targets too, since every hop runs on this handle; a redirect to a file
    // URL is refused.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, not by libcurl: it would
    // follow any 3xx that names a Location.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise a proxy's answer to CONNECT would reach header_cb and look like a head of the
    // server.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (options.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    std::vector<std::unique_ptr<SourceFeed>> feeds;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    curl_slist* chunked = nullptr;
    if (auto st = set_body(h, request, t, feeds, mime, chunked); !st) {
        curl_slist_free_all(chunked);
        return fail(st.error());
    }
    const bool streamed_chunked = chunked != nullptr;
    curl_slist_free_all(chunked);
    const bool has_body = request.body || request.body_source || !request.form.empty();
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" && request.method != "POST") {
        // Changes only the method word: a PUT with a body still uses the body options set above.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST" && !has_body) {
        // Without these two options a POST that has no body would go out as the handle's default
        // GET.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    const std::string first_origin = origin_of(request.url);
    std::string method = request.method;
    bool with_body = has_body;
    std::string url = request.url;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;

    // libcurl sends without SIGPIPE on plain sockets, but its TLS library may not.
    const SigpipeBlock no_sigpipe;
    std::optional<CURLcode> done;
    for (;;) {
        // Looked up for every hop, because a redirect may lead to a scheme or host with a
        // different proxy setting.
        const auto proxy = proxy_setting_for(url, process_env());
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy ? proxy.proxy->c_str() : static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
        // Compared with the first origin, not the previous hop's: credentials are left out on a
        // foreign host and sent again if a redirect returns. The old list is freed here, which is
        // fine only because no transfer runs until the new one is set.
        header_list = header_lines(request, with_body, streamed_chunked, origin_of(url) == first_origin);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

        done = run_hop(multi.get(), h, t, options);
        // Goes on only if the hop ended cleanly with a redirect; everything else is sorted out
        // after the loop.
        if (!done || *done != CURLE_OK || !t.redirect || t.callback_error || t.stop_asked) break;

        // The counter holds the hops already taken, so with a limit of 3 the fourth redirect
        // fails.
        if (t.redirects >= options.max_redirects) {
            return fail(shown_url + ": Maximum (" + std::to_string(options.max_redirects) + ") redirects followed");
        }
        char* next = nullptr;
        // libcurl gives the Location already resolved against the current URL, so a relative one
        // works.
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
            return fail(shown_url + ": redirect to an unusable location");
        }
        // Copied at once, because the string belongs to the handle and is not kept for later
        // transfers.
        url = next;
        // 303 asks for a GET of the new place; so do 301 and 302 after a
        // POST, as browsers do. 307 and 308 repeat the request as it was.
        const long status = t.current.status;
        // A POST answered with 302 becomes a GET without body, a PUT answered with 302 stays a
        // PUT, and a PUT answered with 303 becomes a GET. HEAD stays HEAD throughout.
        if (method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && method == "POST"))) {
            method = "GET";
            with_body = false;
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            // Clears a method word such as PUT, which would otherwise override the GET just
            // chosen.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        } else if (with_body && request.body_source) {
            // The earlier hop may have consumed the source, so a 307 needs rewind; a body held in
            // memory can simply be sent again.
            if (!request.body_source->rewind) return fail(shown_url + ": the body cannot be sent again for a redirect");
            if (auto st = request.body_source->rewind(); !st) return fail(std::move(st.error()));
        }
        if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK) {
            return fail(shown_url + ": invalid redirect location");
        }
        ++t.redirects;
        // If this stayed set, on_body() would drop the final answer's body and the loop would take
        // that answer for another redirect.
        t.redirect = false;
        t.current = {};
        t.in_head = false;
        errbuf[0] = '\0';
    }

    // Checked before libcurl's result, which for a transfer ended by a callback would only be a
    // general write, read or abort error.
    if (t.callback_error) return fail(std::move(*t.callback_error));
    if (t.stop_asked) {
        t.response.stopped = true;
        return std::move(t.response);
    }
    switch (t.abort) {
        case Abort::Canceled:
            // The fixed error is kept as the cause, so callers can test for it with is() whatever
            // the text says.
            return fail(Error::wrapped(shown_url + ": request canceled", Error(kCanceled)));
        case Abort::Deadline:
            return fail(Error::wrapped(shown_url + ": deadline exceeded", Error(kDeadlineExceeded)));
        case Abort::Idle:
            // Idle is only set when options.idle has a value, so it can be read here without a
            // test.
            return fail(Error::wrapped("no data for " + duration_text(*options.idle), Error(kIdle)));
        case Abort::None:
            break;
    }
    if (!done) return fail(shown_url + ": transfer ended unexpectedly");
    if (*done != CURLE_OK) {
        // The error buffer usually says more than the code's standard text, but libcurl may leave
        // it empty.
        const std::string detail = errbuf[0] != '\0' ? std::string(trim(errbuf)) : curl_easy_strerror(*done);
        return fail(shown_url + ": " + detail);
    }
    // The transfer succeeded but no final head was completed and no body came; the head is
    // delivered now with the status libcurl knows, so the head handler still runs once.
    if (!t.head_done) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        t.current.status = code;
        t.deliver_head();
        if (!t.run_head_handler()) {
            if (t.callback_error) return fail(std::move(*t.callback_error));
            t.response.stopped = true;
        }
    }
    return std::move(t.response);
}

}  // namespace tv::http
