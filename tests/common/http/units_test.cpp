// Small pieces of the HTTP client: period texts, header lookup, and which
// proxy the environment gives, also through a real proxy on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>

#include "common/http/client.hpp"
#include "common/http/duration_text.hpp"
#include "common/http/form.hpp"
#include "common/http/url.hpp"
#include "common/http/proxy_env.hpp"
#include "support/env.hpp"
#include "support/loopback_server.hpp"

namespace tv::http {
namespace {

using namespace std::chrono_literals;

// Once a larger unit appears, the smaller ones follow even when zero, hence "1h0m0s". Periods
// under a second use a single smaller unit with a decimal fraction, so 1250us is "1.25ms". In
// 61001ms the fraction goes to the seconds: one minute, then 1.001 s. The escape in the 1500ns row
// is the micro sign, encoded as UTF-8.
TEST(HttpDurationText, PeriodsAsMessagesPrintThem) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        {0s, "0s"},       {60s, "1m0s"},         {300ms, "300ms"},       {2s, "2s"},
        {1500ms, "1.5s"}, {3600s, "1h0m0s"},     {3725s, "1h2m5s"},      {90s, "1m30s"},
        {1ns, "1ns"},     {1500ns, "1.5\u00b5s"}, {1250us, "1.25ms"},    {-2s, "-2s"},
        {300s, "5m0s"},   {61001ms, "1m1.001s"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text) << c.d.count();
}

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsOrder) {
    Headers h{{"Content-Type", "text/html"}, {"X-A", "1"}, {"x-a", "2"}};
    EXPECT_EQ(h.get("content-type"), "text/html");
    EXPECT_EQ(h.all("X-a"), (std::vector<std::string_view>{"1", "2"}));
    // A missing header is distinct from one with an empty value: get returns nothing at all.
    EXPECT_FALSE(h.get("Content-Length"));
    // Appends to the header added last, with one blank in between. Here that is "x-a", so "2"
    // becomes "2 more" while the earlier "1" stays as it is.
    h.extend_last("more");
    EXPECT_EQ(h.all("X-A").back(), "2 more");
}

TEST(HttpForm, EncodeSortedWithPlusForBlanks) {
    // Fields are sorted by name only, and equal names keep the order given: b=2 stays ahead of
    // b=1. Blanks become "+", so a real plus has to be written as %2B, and the accented letter is
    // escaped byte by byte.
    EXPECT_EQ(form_encode({{"scope", "a b"}, {"client_id", "x/y+z"}, {"b", "2"}, {"a", "\xC3\xA9~-._"}, {"b", "1"}}),
              "a=%C3%A9~-._&b=2&b=1&client_id=x%2Fy%2Bz&scope=a+b");
    EXPECT_EQ(form_encode({{"k", "&=?#%"}}), "k=%26%3D%3F%23%25");
    EXPECT_EQ(form_encode({}), "");
}

TEST(HttpForm, ParseQuery) {
    // A name without "=" gets an empty value, an empty name is kept, and the empty piece between
    // two ampersands is skipped. Fields with a broken escape, "%zz" or the unfinished "%4", are
    // dropped whole. In "%41%2b" the escaped plus stays a plus; only a literal one means a blank.
    const FormFields got = parse_query("a=1&b=x+y&c&d=%41%2b&e=%zz&f=%4&=v&&a=2");
    const FormFields want = {{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A+"}, {"", "v"}, {"a", "2"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(first_value(got, "a"), "1");
    EXPECT_FALSE(first_value(got, "e"));
    // What form_encode writes, parse_query reads back.
    const FormFields fields = {{"a", "x y/z&w=\xC3\xA9"}, {"b", ""}};
    EXPECT_EQ(parse_query(form_encode(fields)), fields);
}

TEST(HttpUrl, ParsedAndNormalised) {
    // The scheme is put in lower case and the blank in the path is escaped, while the host keeps
    // its spelling. The fragment stays in the text.
    auto u = parse_url("HTTP://Example.com:8080/a b?q=1#frag");
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->scheme, "http");
    EXPECT_EQ(u->host, "Example.com");
    EXPECT_EQ(u->port, "8080");
    EXPECT_EQ(u->authority(), "Example.com:8080");
    EXPECT_EQ(u->text, "http://Example.com:8080/a%20b?q=1#frag");
    // A URL without a path gets "/", and a port that was not given is not filled in, so the
    // authority is just the host.
    EXPECT_EQ(parse_url("https://h")->text, "https://h/");
    EXPECT_EQ(parse_url("https://h")->authority(), "h");
    // In turn: a blank in the host, a port above 65535, no scheme, and an IPv6 bracket that is
    // never closed.
    for (const char* bad : {"http://exa mple/", "http://a:99999/", "no scheme", "http://[::1/"}) {
        EXPECT_FALSE(parse_url(bad)) << bad;
    }
}

// An empty proxy result does not mean a direct connection; it leaves the choice to libcurl, which
// reads the lower-case variable itself but not HTTP_PROXY. REQUEST_METHOD marks a CGI process,
// where HTTP_PROXY may be nothing more than a client's "Proxy" header, so it is ignored there.
TEST(HttpProxyEnv, UpperCaseHttpProxyIsHonouredAndLoopbackNeverProxied) {
    using Env = std::map<std::string, std::string>;
    // Put in front of the user's exclusions in every row but the last: "b, c," gives this list
    // plus ",b,c", with blanks and the empty entry removed. A lone "*" must stay alone, because
    // libcurl takes it as "every host" only when it is the whole list.
    const std::string loopback = "localhost,127.0.0.0/8,::1";
    struct Case {
        const char* what;
        std::string url;
        Env env;
        std::optional<std::string> proxy;
        std::string no_proxy;
    } cases[] = {
        {"nothing set", "http://a/", {}, std::nullopt, loopback},
        {"upper case only", "http://a/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1", loopback},
        {"upper-case scheme", "HTTP://a/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1", loopback},
        {"with exclusions", "http://a/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "b, c,"}}, "http://p:1",
         loopback + ",b,c"},
        {"lower-case exclusions first", "http://a/",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "x"}, {"NO_PROXY", "y"}}, "http://p:1", loopback + ",x"},
        {"lower case wins (libcurl reads it)", "http://a/",
         {{"http_proxy", "http://l:1"}, {"HTTP_PROXY", "http://p:1"}}, std::nullopt, loopback},
        {"empty upper case", "http://a/", {{"HTTP_PROXY", ""}}, std::nullopt, loopback},
        {"https is libcurl's", "https://a/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt, loopback},
        {"under a web server", "http://a/", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, std::nullopt,
         loopback},
        {"no proxy for anything", "http://a/", {{"http_proxy", "http://l:1"}, {"no_proxy", " * "}}, std::nullopt, "*"},
    };
    for (const auto& c : cases) {
        // The environment is passed in as a lookup function, so these rows never touch the
        // process's real variables. An absent name gives nullopt, while a variable set to "" gives
        // an empty string.
        auto got = proxy_setting_for(c.url, [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got.proxy, c.proxy) << c.what;
        EXPECT_EQ(got.no_proxy, c.no_proxy) << c.what;
    }
}

TEST(HttpProxyEnv, RequestsGoThroughTheProxyFromEitherVariable) {
    // Sends the request line back as the body, so the test can see what the client asked the proxy
    // for.
    test::RawServer proxy([](test::RawServer&, int fd, const std::string& head) {
        // A proxy sees the absolute URL in the request line.
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string body = "proxied " + line;
        test::RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\nConnection: close\r\n\r\n" + body);
    });
    // Blanks out whatever proxy settings the machine running the test has, which could otherwise
    // redirect the request or exclude its host.
    test::ScopedEnv no_lower("http_proxy", "");
    test::ScopedEnv no_all("ALL_PROXY", "");
    test::ScopedEnv no_all_lower("all_proxy", "");
    test::ScopedEnv no_np("no_proxy", "");
    test::ScopedEnv no_np_upper("NO_PROXY", "");
    for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
        test::ScopedEnv env(var, proxy.url("/"));
        Request req;
        // Names under .invalid never resolve, so an answer can only have come through the proxy.
        req.url = "http://tessivane.invalid/page";
        Options o;
        o.deadline = Clock::now() + 10s;
        auto r = send(req, o);
        ASSERT_TRUE(r) << var << ": " << r.error().text();
        EXPECT_EQ(r->body, "proxied GET http://tessivane.invalid/page HTTP/1.1") << var;
    }
}

TEST(HttpProxyEnv, RequestsToThisMachineNeverGoThroughTheProxy) {
    // The proxy gives a complete answer of its own, so a request that wrongly goes through it
    // shows up as a wrong body and not as a transport error.
    test::RawServer proxy([](test::RawServer&, int fd, const std::string&) {
        test::RawServer::send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    });
    test::HttpServer local;
    local.routes().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
    local.start();
    const std::string port = std::to_string(local.port());
    // Covers each variable, both the address and the name localhost, and a user's exclusion list
    // that does not mention loopback: setting no_proxy must add to the built-in exclusions, not
    // replace them.
    const struct {
        const char* var;
        const char* no_proxy;
        std::string url;
    } cases[] = {
        {"http_proxy", "", "http://127.0.0.1:" + port + "/api/tags"},
        {"HTTP_PROXY", "", "http://127.0.0.1:" + port + "/api/tags"},
        {"all_proxy", "", "http://127.0.0.1:" + port + "/api/tags"},
        {"http_proxy", "example.org", "http://127.0.0.1:" + port + "/api/tags"},
        {"http_proxy", "", "http://localhost:" + port + "/api/tags"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv clear[] = {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""},
                                   {"NO_PROXY", ""}, {"no_proxy", c.no_proxy}};
        // Declared after the array, because it overrides one of the variables just cleared there;
        // the other way round the proxy would be blanked out again.
        test::ScopedEnv env(c.var, proxy.url("/"));
        Request req;
        req.url = c.url;
        Options o;
        o.deadline = Clock::now() + 10s;
        auto r = send(req, o);
        ASSERT_TRUE(r) << c.var << ": " << r.error().text();
        EXPECT_EQ(r->body, "direct") << c.var << " " << c.url;
    }
}

}  // namespace
}  // namespace tv::http
