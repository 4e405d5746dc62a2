// The HTTP client against real servers on 127.0.0.1: responses as data,
// redirects, deadlines, the idle watchdog, cancellation and streamed bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/cancel.hpp"
#include "common/http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace tv::http {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::RawServer;

// The deadline is a fixed point in time taken here, not a period that restarts with each request.
// An Options value passed to send twice, as in CountLimit, therefore shares one budget between
// both calls.
Options within(Clock::duration d) {
    Options o;
    o.deadline = Clock::now() + d;
    return o;
}

// Sets only the URL and leaves the method at its default, which the error texts below show to be
// GET. Tests that need another method overwrite it afterwards.
Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

TEST(HttpResponse, StatusHeadersAndBodyAreData) {
    HttpServer server;
    server.routes().Get("/missing", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 404;
        // Reflects a request header into the answer, so one exchange checks headers in both
        // directions.
        res.set_header("X-Echo", req.get_header_value("X-Test"));
        // httplib adds a header line per call instead of replacing the earlier one, so the client
        // receives two Set-Cookie lines.
        res.set_header("Set-Cookie", "a=1");
        res.set_header("Set-Cookie", "b=2");
        res.set_content("<h1>gone</h1>", "text/html");
    });
    server.start();

    Request req = get(server.url("/missing"));
    req.headers.add("X-Test", "hello");
    auto r = send(req, within(10s));
    // A 404 still counts as success. The error side of the result is for requests that got no
    // complete answer, so callers have to look at head.status themselves.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->head.status, 404);
    EXPECT_EQ(r->head.status_text(), "404 Not Found");
    EXPECT_EQ(r->head.url, server.url("/missing"));
    // The lookups use a different letter case from the one sent, because header names have to
    // match regardless of case.
    EXPECT_EQ(r->head.headers.get("x-echo"), "hello");
    EXPECT_EQ(r->head.headers.get("CONTENT-TYPE"), "text/html");
    // Repeated headers must come back as separate values in the order sent. Joining them would
    // break cookies, whose values may contain commas.
    EXPECT_EQ(r->head.headers.all("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_EQ(r->body, "<h1>gone</h1>");
    EXPECT_FALSE(r->stopped);
}

TEST(HttpResponse, RequestBodiesAndMethods) {
    HttpServer server;
    // Answers with method, Content-Type and body separated by single blanks. A missing header
    // reads as an empty string, so the DELETE case, with neither type nor body, yields "DELETE"
    // followed by two blanks.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
    };
    server.routes().Post("/echo", echo);
    server.routes().Put("/echo", echo);
    server.routes().Delete("/echo", echo);
    server.start();

    struct Case {
        std::string method;
        std::string body;
        std::string expected;
    } cases[] = {
        {"POST", "a=1&b=2", "POST application/x-www-form-urlencoded a=1&b=2"},
        {"PUT", "x", "PUT application/x-www-form-urlencoded x"},
        {"DELETE", "", "DELETE  "},
    };
    for (const auto& c : cases) {
        Request req = get(server.url("/echo"));
        req.method = c.method;
        // An empty body is left unset instead of being sent as an empty form, so the DELETE row
        // covers a request without body or Content-Type.
        if (!c.body.empty()) {
            req.body = c.body;
            req.headers.add("Content-Type", "application/x-www-form-urlencoded");
        }
        auto r = send(req, within(10s));
        ASSERT_TRUE(r) << c.method << ": " << r.error().text();
        EXPECT_EQ(r->body, c.expected) << c.method;
    }
}

TEST(HttpResponse, TransportFailuresNameTheRequestWithoutItsQuery) {
    // The handler returns without writing a byte, so the client sees the connection end where a
    // status line should be.
    RawServer closed([](RawServer&, int, const std::string&) {});  // closes at once
    auto r = send(get(closed.url("/x?sig=secret")), within(10s));
    ASSERT_FALSE(r);
    // The prefix is method and URL up to the path. The query is left out because it may carry
    // signatures or tokens, and error texts end up in logs.
    EXPECT_TRUE(r.error().text().starts_with("GET " + closed.url("/x") + ": ")) << r.error().text();
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);

    // The bracket of the address is never closed, so the URL cannot be split into its parts. The
    // password must stay out of the message even then, when there is no parsed form to remove it
    // from.
    auto bad = send(get("http://user:pw@[::1"), within(10s));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text().find("pw"), std::string::npos) << bad.error().text();
}

// --- redirects ---------------------------------------------------------------

class HttpRedirects : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts down by one per redirect: /hop/3 leads to /hop/2, /hop/1 and then /hop/0, which
        // is three redirects before "arrived". The Location is a bare path, so the client has to
        // resolve it against the URL it has just asked.
        server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("Location", "/hop/" + std::to_string(n - 1));
            res.set_content("redirect body", "text/plain");
        });
        // Answers with whatever status the path names and always adds a Location. The body then
        // tells what the client did: "arrived" if it followed, "from 300" and the like if it did
        // not.
        server.routes().Get(R"(/code/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_header("Location", "/hop/0");
            // A 304 has no body (one sent anyway would be read as the next
            // answer on the same connection).
            if (res.status != 304) res.set_content("from " + std::string(req.matches[1]), "text/plain");
        });
        // Redirects to the target given in the parameter u, so a test can choose any scheme
        // without a route of its own.
        server.routes().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", req.get_param_value("u"));
        });
        server.start();
    }
    HttpServer server;
};

// Only the last answer reaches the caller. The three 302 heads show up as the redirects count, not
// as on_head calls, and their "redirect body" texts must not be mixed into the collected body.
TEST_F(HttpRedirects, ChainEndsAtTheFinalUrlWithOnlyItsBody) {
    int heads = 0;
    Handlers h;
    h.on_head = [&](const Head& head) -> Result<Next> {
        ++heads;
        EXPECT_EQ(head.status, 200);
        return Next::Continue;
    };
    auto r = send(get(server.url("/hop/3")), within(10s), h);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.url, server.url("/hop/0"));
    EXPECT_EQ(r->head.redirects, 3);
    EXPECT_EQ(r->body, "arrived");
    EXPECT_EQ(heads, 1);
}

// Each row checks the handler's view and the returned head together. For 301 the handler sees 200
// once and redirects is 1; for 300 it sees 300 once and redirects is 0. A handler called for the
// intermediate answer as well would make heads 2.
TEST_F(HttpRedirects, OnlyTheRedirectCodesWithALocationAreFollowedOnce) {
    // 300, 304 and 305 carry a Location too, but are answers of their own.
    struct Case {
        long code;
        bool followed;
    } cases[] = {{301, true},  {302, true},  {303, true},  {307, true},  {308, true},  {300, false},
                 {304, false}, {305, false}, {306, false}, {399, false}, {200, false}, {404, false}};
    for (const auto& c : cases) {
        Handlers h;
        long seen = 0;
        int heads = 0;
        h.on_head = [&](const Head& head) -> Result<Next> {
            seen = head.status;
            ++heads;
            return Next::Continue;
        };
        auto r = send(get(server.url("/code/" + std::to_string(c.code))), within(10s), h);
        EXPECT_EQ(heads, 1) << c.code;
        ASSERT_TRUE(r) << c.code << ": " << r.error().text();
        EXPECT_EQ(seen, c.followed ? 200 : c.code) << c.code;
        EXPECT_EQ(r->head.status, seen) << c.code;
        EXPECT_EQ(r->head.redirects, c.followed ? 1 : 0) << c.code;
        if (c.followed) {
            EXPECT_EQ(r->body, "arrived") << c.code;
        } else if (c.code != 304) {
            EXPECT_EQ(r->body, "from " + std::to_string(c.code)) << c.code;
        }
    }
    // Without a Location there is nowhere to go: the 3xx is the answer.
    HttpServer bare;
    bare.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_content("stay", "text/plain");
    });
    bare.start();
    auto r = send(get(bare.url("/")), within(10s));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->head.status, 302);
    EXPECT_EQ(r->body, "stay");
}

// A limit of 0 means "do not follow", not "fail at the first redirect": the 302 comes back as a
// normal answer with its Location and body for the caller to handle.
TEST_F(HttpRedirects, NotFollowedWhenTurnedOff) {
    Options o = within(10s);
    o.max_redirects = 0;
    auto r = send(get(server.url("/hop/1")), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->head.status, 302);
    EXPECT_EQ(r->head.headers.get("Location"), "/hop/0");
    EXPECT_EQ(r->body, "redirect body");
}

// The limit is inclusive. With 3 allowed, /hop/3 arrives after exactly three redirects, while
// /hop/4 would need a fourth and ends as an error, not as the last 302.
TEST_F(HttpRedirects, CountLimit) {
    Options o = within(10s);
    o.max_redirects = 3;
    auto ok = send(get(server.url("/hop/3")), o);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->body, "arrived");

    auto r = send(get(server.url("/hop/4")), o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("3"), std::string::npos) << r.error().text();
}

// The scheme is checked on redirect targets as well as on the first URL. Otherwise a server could
// steer the client to local files or to other protocols that libcurl can speak.
TEST_F(HttpRedirects, OnlyHttpAndHttpsTargets) {
    for (std::string target : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
        auto r = send(get(server.url("/to?u=" + target)), within(10s));
        EXPECT_FALSE(r) << target;
    }
    auto first = send(get("file:///etc/passwd"), within(10s));
    EXPECT_FALSE(first);
}

// A 307 keeps method and body, but the first POST has already read the source. The client has to
// start it again from the beginning for /second; continuing from the current position would send
// nothing.
TEST_F(HttpRedirects, Redirect307SendsAStreamedBodyAgain) {
    HttpServer s2;
    s2.routes().Post("/first", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/second");
    });
    s2.routes().Post("/second", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("got " + req.body, "text/plain");
    });
    s2.start();
    test::TempDir dir;
    test::spit(dir.path() / "body", "streamed bytes");
    auto src = file_source(dir.path() / "body");
    ASSERT_TRUE(src);
    Request req = get(s2.url("/first"));
    req.method = "POST";
    req.body_source = *src;
    auto r = send(req, within(10s));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "got streamed bytes");
}

// 301, 302 and 303 turn the POST into a GET and drop both the body and its Content-Type, which
// would describe nothing. 307 and 308 repeat the request unchanged.
TEST_F(HttpRedirects, TheCodeDecidesWhetherAPostStaysAPost) {
    HttpServer s2;
    for (int code : {301, 302, 303, 307, 308}) {
        // The code is captured by value because the handler runs long after this loop variable is
        // gone.
        s2.routes().Post("/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
            res.status = code;
            res.set_header("Location", "/landing");
        });
    }
    // Registered for GET and POST alike, so a wrong method shows up in the compared text instead
    // of as a 404. Without a Content-Type the text ends in the blank after the bracket, as in "GET
    // [] ".
    auto landing = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " [" + req.body + "] " + req.get_header_value("Content-Type"), "text/plain");
    };
    s2.routes().Get("/landing", landing);
    s2.routes().Post("/landing", landing);
    s2.start();
    const struct {
        int code;
        std::string want;
    } cases[] = {
        {301, "GET [] "},
        {302, "GET [] "},
        {303, "GET [] "},
        {307, "POST [a=1] application/x-www-form-urlencoded"},
        {308, "POST [a=1] application/x-www-form-urlencoded"},
    };
    for (const auto& c : cases) {
        Request req = get(s2.url("/" + std::to_string(c.code)));
        req.method = "POST";
        req.body = "a=1";
        req.headers.add("Content-Type", "application/x-www-form-urlencoded");
        auto r = send(req, within(10s));
        ASSERT_TRUE(r) << c.code << ": " << r.error().text();
        EXPECT_EQ(r->body, c.want) << c.code;
    }
}

// Reaching the cap is not an error: send succeeds, the body holds the first 1000 bytes and cut is
// set. The rows at 1000 and 1001 pin the boundary, since a body that fits exactly has lost nothing
// and must not be marked.
TEST(HttpResponse, ACollectedBodyStopsAtTheCap) {
    HttpServer server;
    server.routes().Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    server.start();
    const struct {
        std::size_t size;
        bool cut;
    } cases[] = {{0, false}, {999, false}, {1000, false}, {1001, true}, {5'000'000, true}};
    for (const auto& c : cases) {
        Options o = within(10s);
        o.max_body = 1000;
        auto r = send(get(server.url("/size/" + std::to_string(c.size))), o);
        ASSERT_TRUE(r) << c.size << ": " << r.error().text();
        EXPECT_EQ(r->cut, c.cut) << c.size;
        EXPECT_EQ(r->body.size(), std::min<std::size_t>(c.size, 1000)) << c.size;
    }
}

TEST(HttpResponse, BodyExcerptsAreShort) {
    EXPECT_EQ(body_excerpt("{\"error\": \"too big\"}"), "{\"error\": \"too big\"}");
    // The second argument adds the dots even though the text is below the length limit.
    EXPECT_EQ(body_excerpt("short", true), "short...");
    // The limit is 200 bytes of text, with the dots coming on top: 5000 bytes become 203.
    EXPECT_EQ(body_excerpt(std::string(5000, 'x')), std::string(200, 'x') + "...");
    // A cut never splits a character.
    EXPECT_EQ(body_excerpt(std::string(199, 'x') + "\xC3\xA9" + std::string(100, 'y')), std::string(199, 'x') + "...");
}

// --- deadlines, idle watchdog, cancellation ----------------------------------

// Sends a head, then `body` one byte per `gap`, then ends.
RawServer::Serve trickle(std::string body, std::chrono::milliseconds gap) {
    // Captured by value, since the returned function runs on the server's side after trickle has
    // returned.
    return [body, gap](RawServer& s, int fd, const std::string&) {
        if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"))
            return;
        for (char c : body) {
            // Pauses before each byte, the first included, and gives up as soon as the pause or
            // the send reports failure.
            if (!s.pause(gap) || !RawServer::send_all(fd, std::string(1, c))) return;
        }
    };
}

// Sends a head (or nothing) and then stays silent until the test ends.
RawServer::Serve silent(bool with_head) {
    return [with_head](RawServer& s, int fd, const std::string&) {
        // Promises 10 bytes but sends 3, so the client has a valid head and part of a body and
        // goes on waiting for the other 7.
        if (with_head) RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        // Far longer than any limit in these tests, so it is the client's own limit that ends the
        // transfer and not the server closing the connection.
        s.pause(60s);
    };
}

// The same error is expected in both phases. The first pass runs out while waiting for a status
// line, the second after on_head has run and "abc" has arrived; head_seen confirms which phase was
// really hit.
TEST(HttpLimits, DeadlineBeforeTheHeadAndDuringTheBody) {
    for (bool with_head : {false, true}) {
        RawServer server(silent(with_head));
        bool head_seen = false;
        Handlers h;
        h.on_head = [&](const Head&) -> Result<Next> {
            head_seen = true;
            return Next::Continue;
        };
        // Long enough for the head to arrive on a loaded machine.
        auto r = send(get(server.url("/")), within(1500ms), h);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(kDeadlineExceeded)) << r.error().text();
        EXPECT_EQ(r.error().text(), "GET " + server.url("/") + ": deadline exceeded");
        EXPECT_EQ(head_seen, with_head);
    }
}

// No deadline is set, so only the idle period can end these transfers. It has to cover the wait
// for the head as well as a stall in the middle of the body.
TEST(HttpLimits, IdlePeriodEndsASilentTransfer) {
    for (bool with_head : {false, true}) {
        RawServer server(silent(with_head));
        Options o;
        o.idle = 300ms;
        auto r = send(get(server.url("/")), o);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(kIdle));
        EXPECT_EQ(r.error().text(), "no data for 300ms");
    }
}

TEST(HttpLimits, SlowButSteadyTrickleIsNotCut) {
    // 24 bytes, one every 100 ms: 2.4 s in all, beyond the idle period, but
    // never silent for long.
    const std::string body = "slow but steady transfer";
    RawServer server(trickle(body, 100ms));
    Options o;
    // Fifteen times the gap between bytes, which leaves room for a loaded machine, yet shorter
    // than the whole transfer. A timer that did not restart with arriving data would fire at 1.5 s
    // and fail the test.
    o.idle = 1500ms;
    auto r = send(get(server.url("/")), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, body);
}

TEST(HttpLimits, CancelFromAnotherThreadAndBeforeSending) {
    RawServer server(silent(true));
    CancelToken token;
    Options o;
    o.cancel = token.view();
    // The delay gives send time to be blocked waiting for data, so the cancel has to wake a
    // running transfer. No deadline or idle period is set that could end it instead.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
    });
    auto r = send(get(server.url("/")), o);
    // Joined before the assertions: a failing ASSERT leaves the function, and destroying a thread
    // that is still joinable terminates the whole test program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kCanceled)) << r.error().text();

    // Already ended: nothing is left to wait for. A view without wake-up
    // descriptors is honoured too.
    std::atomic<bool> ended{true};
    Options o2;
    // Only the predicate is filled in. Since it is already true, send has to consult it itself, as
    // nothing will wake it.
    o2.cancel.ended = [&] { return ended.load(); };
    auto r2 = send(get(server.url("/")), o2);
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().is(kCanceled));
}

TEST(HttpLimits, EitherOfTwoCancelSources) {
    RawServer server(silent(true));
    CancelToken parent, own;
    Options o;
    // The combined view ends as soon as one of its sources does. The test cancels the parent, the
    // one passed as argument, while own stays untouched.
    o.cancel = own.view().either(parent.view());
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        parent.cancel();
    });
    auto r = send(get(server.url("/")), o);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kCanceled));
}

// --- streamed bodies -----------------------------------------------------------

TEST(HttpBodies, BodyCutShortIsAnError) {
    // Announces 1000 bytes, sends 500 and closes. The sink still gets those 500 before the failure
    // is known, so data handed to on_body counts as complete only once send has succeeded.
    RawServer server([](RawServer&, int fd, const std::string&) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x'));
    });
    std::size_t received = 0;
    Handlers h;
    h.on_body = [&](std::string_view chunk) -> Result<Next> {
        received += chunk.size();
        return Next::Continue;
    };
    auto r = send(get(server.url("/")), within(10s), h);
    ASSERT_FALSE(r);
    EXPECT_EQ(received, 500u);

    // The one chunk is whole, but the zero-length chunk that ends a chunked body never comes.
    // Without a Content-Length that is the only sign that the body was cut short.
    RawServer chunked([](RawServer&, int fd, const std::string&) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    });
    EXPECT_FALSE(send(get(chunked.url("/")), within(10s)));
}

TEST(HttpBodies, SinkStopsAtAByteCap) {
    // Outlives the server, whose threads may still report the end of the
    // body while it stops.
    std::atomic<bool> server_done{false};
    HttpServer server;
    server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        // Offers 64 MiB in pieces of at most 64 KiB, produced on demand, so the server does not
        // have to build the whole body for a client that stops early.
        res.set_content_provider(
            64ull << 20, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string chunk(std::min<std::size_t>(length, 65536), static_cast<char>('a' + offset % 26));
                return sink.write(chunk.data(), chunk.size());
            },
            [&](bool) { server_done = true; });
    });
    server.start();

    // An odd number, so it cannot fall on the edge of evenly sized chunks: the sink has to keep
    // part of one chunk and drop the rest.
    const std::size_t cap = 100'001;
    std::string kept;
    Handlers h;
    h.on_body = [&](std::string_view chunk) -> Result<Next> {
        // Takes no more than the room left. That keeps kept.size() at or below cap, so the
        // unsigned subtraction cannot wrap, and the comparison with == below is enough to detect
        // the end.
        kept.append(chunk.substr(0, cap - kept.size()));
        return kept.size() == cap ? Next::Stop : Next::Continue;
    };
    auto r = send(get(server.url("/big")), within(10s), h);
    ASSERT_TRUE(r) << r.error().text();
    // Stopping from a handler is a success with stopped set, even though most of the body was
    // never received.
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(kept.size(), cap);
}

TEST(HttpBodies, HeadHandlerCanDeclineTheBodyOrFail) {
    HttpServer server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("not for you", "text/plain");
    });
    server.start();

    Handlers stop;
    int bodies = 0;
    // Stop from on_head ends the request before any body is delivered, which the zero in bodies
    // confirms. The head is still returned, so the caller can report the 500.
    stop.on_head = [](const Head& head) -> Result<Next> { return head.status == 200 ? Next::Continue : Next::Stop; };
    stop.on_body = [&](std::string_view) -> Result<Next> {
        ++bodies;
        return Next::Continue;
    };
    auto r = send(get(server.url("/")), within(10s), stop);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->head.status, 500);
    EXPECT_EQ(bodies, 0);

    Handlers refuse;
    // A handler's own error comes back word for word, without the method and URL that transport
    // failures put in front, so the caller can recognise it.
    refuse.on_head = [](const Head&) -> Result<Next> { return fail("caller: refused"); };
    auto e = send(get(server.url("/")), within(10s), refuse);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "caller: refused");

    Handlers sink_fails;
    // Only the body handler is set; the handlers are independent of each other, and a failing sink
    // is reported in the same way as a failing head handler.
    sink_fails.on_body = [](std::string_view) -> Result<Next> { return fail("disk full"); };
    auto e2 = send(get(server.url("/")), within(10s), sink_fails);
    ASSERT_FALSE(e2);
    EXPECT_EQ(e2.error().text(), "disk full");
}

}  // namespace
}  // namespace tv::http
