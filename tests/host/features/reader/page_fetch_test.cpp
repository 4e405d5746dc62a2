// FetchPage against servers on 127.0.0.1: URL rules, redirects, statuses and
// types, the 3 MiB cap, a stalled body, framing headers, decoding and the log.
#include <gtest/gtest.h>

#include <mutex>

#include "host/features/reader/page_fetch.hpp"
#include "support/loopback_server.hpp"

namespace tv::host::reader {
namespace {

using namespace std::chrono_literals;

// Fetches pages from two local servers, `server` for most routes and `other` as the target of a
// redirect. Each fetch uses a new PageReader from reader(), whose log lines land in `log`. The
// handlers and the log callback share `mu`, since handlers run on server threads.
class FetchPage : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            seen_headers = req.headers;
            res.set_content("<html><body>caf\xC3\xA9</body></html>", "text/html; charset=utf-8");
        });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<h1>not here</h1>", "text/html");
        });
        r.Get("/image", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "image/png");
        });
        r.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            // The literal is split after \xDF because a hex escape takes in every hex digit that
            // follows, and "e" is one. The bytes are Latin-1, as the header's charset says, and
            // are not valid UTF-8.
            res.set_content("<p>Gr\xFC\xDF" "e, \xE9t\xE9</p>", "TEXT/HTML; Charset=ISO-8859-1");
        });
        r.Get("/malformed-type", [](const httplib::Request&, httplib::Response& res) {
            // A parameter with no "=" and value, which makes the whole content type malformed
            // although it begins with text/html.
            res.set_content("<p>x</p>", "text/html; charset");
        });
        r.Get("/meta-sjis", [](const httplib::Request&, httplib::Response& res) {
            // The header names no charset, so only the meta tag can tell that the two bytes are
            // Shift_JIS.
            res.set_content("<meta charset=shift_jis><p>\x82\xa0</p>", "application/xhtml+xml");
        });
        r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/html"); });
        r.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The digits in the path set the length of the body, so "/size/5" answers with five
            // letters.
            res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/html");
        });
        r.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            // Cookies are not bound to a port, so a client that kept this one would send it on to
            // `other`, which has the same host.
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.set_header("Location", other.url("/landing"));
        });
        other.routes().Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            landing_cookie = req.get_header_value("Cookie");
            res.set_content("<p>landed</p>", "text/html");
        });
        r.Get("/framed", [](const httplib::Request& req, httplib::Response& res) {
            // Turns each query parameter into a response header, so a test case can state the
            // headers it wants in its URL.
            for (const auto& [name, value] : req.params) res.set_header(name, value);
            res.set_content("<p>x</p>", "text/html");
        });
        server.start();
        other.start();
    }

    // Gives a new reader for each call, with the fixture's log attached. The callback copies the
    // line, because a string_view need not stay valid after the call.
    PageReader reader(std::chrono::milliseconds timeout = 10s) {
        ReaderSettings s;
        s.version = "9.9.9";
        s.timeout = timeout;
        s.log = [this](std::string_view line) {
            std::lock_guard lock(mu);
            log.emplace_back(line);
        };
        return PageReader(s);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

    std::mutex mu;
    httplib::Headers seen_headers;
    // Starts as a value no request leaves behind: an empty string afterwards shows that the
    // landing page was reached without a cookie.
    std::string landing_cookie = "unset";
    std::vector<std::string> log;
    // Members are destroyed in reverse order, so both servers go before the mutex and records
    // their handlers use, and `server` goes before `other`, whose URL its "/hop" route reads.
    test::HttpServer other;
    test::HttpServer server;
};

TEST_F(FetchPage, ReadsAnHtmlPageWithBrowserHeaders) {
    // The blanks around the URL and the capital scheme must be gone from the reported URL, while
    // the query is kept.
    auto r = reader().fetch("  HTTP://127.0.0.1:" + std::to_string(server.port()) + "/page?secret=1  ");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->url, server.url("/page?secret=1"));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r->html, "<html><body>caf\xC3\xA9</body></html>");
    EXPECT_FALSE(r->truncated);
    EXPECT_TRUE(r->frameable);
    EXPECT_EQ(to_json(*r), (nlohmann::json{{"url", r->url}, {"status", 200}, {"contentType", r->content_type},
                                           {"html", r->html}, {"truncated", false}, {"frameable", true}}));
    auto header = [&](const char* n) {
        auto it = seen_headers.find(n);
        return it == seen_headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("User-Agent"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36 "
              "TessivaneDesktop/9.9.9");
    EXPECT_EQ(header("Accept"), "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");
    EXPECT_EQ(header("Accept-Language"), "en-US,en;q=0.8");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "FetchPage: " + host() + " -> 200") << "the host only, never the path or query";
}

TEST_F(FetchPage, UrlRules) {
    struct Case {
        std::string url;
        const char* error;
    } cases[] = {
        {"example.com", "FetchPage: only http and https URLs can be read"},
        {"example.com/page", "FetchPage: only http and https URLs can be read"},
        {"file:///etc/passwd", "FetchPage: only http and https URLs can be read"},
        {"ftp://127.0.0.1/x", "FetchPage: only http and https URLs can be read"},
        {"javascript:alert(1)", "FetchPage: only http and https URLs can be read"},
        {"http://", "FetchPage: only http and https URLs can be read"},
        {"http:///path", "FetchPage: only http and https URLs can be read"},
        {"http://user@/path", "FetchPage: only http and https URLs can be read"},
        {"http:example.com", "FetchPage: only http and https URLs can be read"},
        {"", "FetchPage: only http and https URLs can be read"},
        {"http://exa mple.com/", "FetchPage: invalid URL"},
        {"http://a\x01/", "FetchPage: invalid URL"},
        {"http://127.0.0.1:99999/", "FetchPage: invalid URL"},
        {"://x", "FetchPage: invalid URL"},
    };
    for (const auto& c : cases) {
        auto r = reader().fetch(c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().text(), c.error) << c.url;
    }
    // A refused URL leaves no log line.
    EXPECT_TRUE(log.empty());
}

TEST_F(FetchPage, RedirectReportsTheFinalUrlAndKeepsNoCookies) {
    auto r = reader().fetch(server.url("/hop"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->url, other.url("/landing"));
    EXPECT_EQ(r->html, "<p>landed</p>");
    // An empty value means the landing handler ran and found no Cookie header; "unset" would mean
    // it never ran.
    EXPECT_EQ(landing_cookie, "");
}

// A 404 or a page that is not HTML is still a successful fetch with its status and type, but its
// text is dropped and it is not frameable. The malformed type is reported as it was sent.
TEST_F(FetchPage, NotHtmlOrNotSuccessIsARecordWithoutText) {
    struct Case {
        const char* path;
        long status;
        const char* content_type;
    } cases[] = {
        {"/missing", 404, "text/html"},
        {"/image", 200, "image/png"},
        {"/malformed-type", 200, "text/html; charset"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the comparison below also proves that one fetch writes exactly
        // one line.
        log.clear();
        auto r = reader().fetch(server.url(c.path));
        ASSERT_TRUE(r) << c.path << ": " << r.error().text();
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->content_type, c.content_type) << c.path;
        EXPECT_EQ(r->html, "") << c.path;
        EXPECT_FALSE(r->frameable) << c.path;
        EXPECT_FALSE(r->truncated) << c.path;
        EXPECT_EQ(log, std::vector<std::string>{"FetchPage: " + host() + " -> " + std::to_string(c.status)}) << c.path;
    }
}

TEST_F(FetchPage, DecodesByTheDeclaredOrSniffedCharset) {
    auto latin = reader().fetch(server.url("/latin1"));
    ASSERT_TRUE(latin) << latin.error().text();
    // The same text in UTF-8: the single Latin-1 byte FC, for example, has become C3 BC.
    EXPECT_EQ(latin->html, "<p>Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9t\xC3\xA9</p>");

    auto sjis = reader().fetch(server.url("/meta-sjis"));
    ASSERT_TRUE(sjis) << sjis.error().text();
    // The Shift_JIS pair 82 A0 has become the three UTF-8 bytes of the same character. The meta
    // tag stays as it was, although the text around it is now UTF-8.
    EXPECT_EQ(sjis->html, "<meta charset=shift_jis><p>\xE3\x81\x82</p>");

    log.clear();
    auto empty = reader().fetch(server.url("/empty"));
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->html, "");
    EXPECT_TRUE(empty->frameable);
    // An empty body has no charset in its header and no tag to look at, so the log notes the
    // fallback. The page still counts as HTML and may be framed.
    EXPECT_EQ(log, std::vector<std::string>{"FetchPage: " + host() + " -> 200 (charset fallback)"});
}

TEST_F(FetchPage, BodyCapAtThreeMebibytes) {
    // 3 * 1024 * 1024 = 3145728. A body of exactly this size is whole, so `truncated` has to mean
    // that more bytes followed, not just that the cap was reached.
    auto exact = reader().fetch(server.url("/size/3145728"));
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->html.size(), 3145728u);

    // One byte more sets the flag, and the text is cut back to the cap.
    auto over = reader().fetch(server.url("/size/3145729"));
    ASSERT_TRUE(over) << over.error().text();
    EXPECT_TRUE(over->truncated);
    EXPECT_EQ(over->html.size(), 3145728u);

    auto far_over = reader().fetch(server.url("/size/20000000"));
    ASSERT_TRUE(far_over) << far_over.error().text();
    EXPECT_TRUE(far_over->truncated);
    EXPECT_EQ(far_over->html.size(), 3145728u);
}

TEST_F(FetchPage, DeadlineBeforeOrDuringTheBody) {
    test::RawServer stalls([](test::RawServer& s, int fd, const std::string& head) {
        // For "/body" the head promises 100 bytes and only the 10 of "<p>partial" follow; for any
        // other path nothing is sent at all. The pause outlasts both readers' timeouts, so it is
        // their deadline that ends each fetch.
        if (head.find("GET /body") == 0) {
            test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Frame-Options: DENY\r\n"
                                          "Content-Length: 100\r\n\r\n<p>partial");
        }
        s.pause(30s);
    });
    // Long enough for the head to arrive on a loaded machine.
    auto body = reader(1500ms).fetch(stalls.url("/body"));
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(body->status, 200);
    // The part that did arrive is thrown away, so a caller never takes half a page for a whole
    // one. The status from the head is kept.
    EXPECT_EQ(body->html, "");
    EXPECT_FALSE(body->frameable);
    EXPECT_EQ(log.back(), "FetchPage: 127.0.0.1:" + std::to_string(stalls.port()) + " -> 200 (body read failed)");

    auto head = reader(500ms).fetch(stalls.url("/head"));
    // Without a head there is no status to report, so the same deadline gives an error here and
    // not a record.
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(), "FetchPage: GET " + stalls.url("/head") + ": deadline exceeded");
}

// X-Frame-Options forbids framing even with an unusual value such as ALLOWALL, and frame-ancestors
// does so even with "*". The directive is found in any letter case and after a ";" or ",", but not
// in a report-only policy or as a value of script-src.
TEST_F(FetchPage, FramingHeaders) {
    struct Case {
        const char* query;
        bool frameable;
    } cases[] = {
        {"", true},
        {"X-Frame-Options=DENY", false},
        {"X-Frame-Options=ALLOWALL", false},
        {"Content-Security-Policy=default-src%20'self'", true},
        {"Content-Security-Policy=frame-ancestors%20*", false},
        {"Content-Security-Policy=default-src%20'self';%20FRAME-ANCESTORS%20https://a", false},
        {"Content-Security-Policy=default-src%20'self',%20frame-ancestors%20'none'", false},
        {"Content-Security-Policy-Report-Only=frame-ancestors%20'none'", true},
        {"Content-Security-Policy=script-src%20frame-ancestors", true},
    };
    for (const auto& c : cases) {
        auto r = reader().fetch(server.url(std::string("/framed?") + c.query));
        ASSERT_TRUE(r) << c.query << ": " << r.error().text();
        EXPECT_EQ(r->frameable, c.frameable) << c.query;
    }
}

// Parameters are checked as well as the type: one without a value or with an unclosed quote
// rejects the whole header, while a trailing ";" is accepted. The type has to match in full, so
// "text/htmlx" is not HTML.
TEST(ReaderRules, HtmlMediaTypes) {
    struct Case {
        const char* value;
        bool html;
    } cases[] = {
        {"text/html", true},
        {"TEXT/HTML", true},
        {"text/html; charset=utf-8", true},
        {"text/html;charset=\"utf-8\"", true},
        {"application/xhtml+xml", true},
        {" text/html ; q=1 ;", true},
        {"text/plain", false},
        {"text/htmlx", false},
        {"text/html; charset", false},
        {"text/html; charset=\"utf-8", false},
        {"text/html extra", false},
        {"text", false},
        {"/html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_html_media_type(c.value), c.html) << c.value;
}

// Calls the rule directly, which allows repeated headers. Every Content-Security-Policy header
// counts, so the second one can forbid framing, unlike a second X-Frame-Options. The directive
// name must match whole: "frame-ancestorsx" is another name, while "frame-ancestors" with no
// sources still forbids.
TEST(ReaderRules, FramingTable) {
    struct Case {
        http::Headers headers;
        bool allowed;
    } cases[] = {
        {{}, true},
        {{{"X-Frame-Options", "SAMEORIGIN"}}, false},
        {{{"X-Frame-Options", ""}, {"X-Frame-Options", "DENY"}}, true},  // only the first value counts
        {{{"Content-Security-Policy", "img-src *"}, {"Content-Security-Policy", "frame-ancestors 'self'"}}, false},
        {{{"Content-Security-Policy", "  frame-ancestors"}}, false},
        {{{"Content-Security-Policy", "frame-ancestorsx *"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(framing_allowed(c.headers), c.allowed);
}

}  // namespace
}  // namespace tv::host::reader
