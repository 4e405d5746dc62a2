// The OAuth loopback flow end to end against servers on 127.0.0.1: a fake
// browser (the flow's opener) that reads the authorization URL and calls the
// loopback redirect, and a token endpoint with modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/cancel.hpp"
#include "common/http/client.hpp"
#include "common/http/form.hpp"
#include "host/features/oauth/google_oauth.hpp"
#include "host/features/oauth/loopback_redirect.hpp"
#include "host/features/oauth/pkce.hpp"
#include "support/loopback_server.hpp"

namespace tv::host::oauth {
namespace {

using namespace std::chrono_literals;

// What the browser got back from one request to the redirect URI.
struct Visit {
    // Zero until a reply is read. visit() puts -1 here when the request itself fails, which no
    // expected status equals, and then `body` holds the error text instead of a page.
    long status = 0;
    std::string body;
};

// Blocks until the reply is complete or 10 s have passed. A failed request comes back as a value
// rather than a test failure, so the caller's status check reports it.
Visit visit(const std::string& url) {
    http::Request req;
    req.url = url;
    http::Options o;
    o.deadline = http::Clock::now() + 10s;
    auto r = http::send(req, o);
    if (!r) return {-1, r.error().text()};
    return {r->head.status, r->body};
}

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class OAuthFlow : public ::testing::Test {
protected:
    // The route is registered before the server starts, so no request can arrive ahead of its
    // handler. The handler reads `token_status` and `token_body` when a request comes in, which
    // lets a test change the answer between two flows in one fixture.
    void SetUp() override {
        token_server.routes().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads, not the test's, so what they record is written
            // under the mutex.
            std::lock_guard lock(mu);
            token_requests.push_back(req.body);
            token_content_type = req.get_header_value("Content-Type");
            res.status = token_status;
            res.set_content(token_body, "application/json");
        });
        token_server.start();
        // This address is never contacted: the fake browser only takes the URL apart and goes
        // straight to the redirect URI inside it.
        settings.authorization_endpoint = "https://accounts.example/auth";
        settings.token_endpoint = token_server.url("/token");
        // The flow's limit is far above the exchange's, so with these defaults a stuck token
        // request meets the exchange deadline first. Tests about timing lower one or the other.
        settings.flow_timeout = 20s;
        settings.exchange_timeout = 5s;
        settings.shutdown_grace = 1s;
    }

    // The fake browser: checks the authorization URL, then visits the
    // redirect URI once per entry of `redirects` (each a query without the
    // state, which `state_override` replaces when set).
    OpenUrl browser(std::vector<std::string> redirects, std::optional<std::string> state_override = std::nullopt) {
        // The lists are captured by value because the returned function is called after browser()
        // has ended. It returns void, which ASSERT_TRUE requires; a failed assertion leaves only
        // this function, so no redirect is visited and the flow runs to its timeout.
        return [this, redirects, state_override](const std::string& url) {
            auth_url = url;
            const std::string prefix = settings.authorization_endpoint + "?";
            ASSERT_TRUE(url.starts_with(prefix)) << url;
            const std::string query = url.substr(prefix.size());
            const auto fields = http::parse_query(query);
            std::vector<std::string> names;
            for (const auto& f : fields) names.push_back(f.first);
            // Compares the whole sequence of names, so a missing, extra, repeated or reordered
            // parameter fails here, not just a wrong value.
            EXPECT_EQ(names, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method",
                                                       "redirect_uri", "response_type", "scope", "state"}));
            // A missing field reads as "", so the check that uses it fails with a message instead
            // of dereferencing an empty optional.
            auto field = [&](const char* n) { return http::first_value(fields, n).value_or(""); };
            EXPECT_EQ(field("client_id"), "client 1");
            EXPECT_EQ(field("code_challenge_method"), "S256");
            EXPECT_EQ(field("response_type"), "code");
            EXPECT_EQ(field("scope"), "scope.one scope.two");
            // Looks at the raw query, because parsing turns both "+" and "%20" into a blank and
            // would hide which one was sent.
            EXPECT_NE(query.find("scope=scope.one+scope.two"), std::string::npos) << "blanks as +";
            EXPECT_NE(query.find("client_id=client+1"), std::string::npos);
            challenge = field("code_challenge");
            // An S256 challenge is a 32-byte digest in unpadded base64url: 256 bits at 6 per
            // character need 43 characters.
            EXPECT_EQ(challenge.size(), 43u);
            state = field("state");
            // 22 characters are what random_token(16) gives: 128 bits at 6 per character, rounded
            // up.
            EXPECT_EQ(state.size(), 22u);
            redirect_uri = field("redirect_uri");
            EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:")) << redirect_uri;
            EXPECT_TRUE(redirect_uri.ends_with("/oauth2/callback")) << redirect_uri;
            listener_port = std::stoi(redirect_uri.substr(17));
            for (const auto& r : redirects) {
                const std::string s = state_override.value_or(state);
                // The entry "code=c" becomes "?code=c&state=..." and an empty entry becomes
                // "?state=..." with no stray "&". Each visit waits for its reply, so the listener
                // has to be answering before the opener returns.
                visits.push_back(visit(redirect_uri + "?" + r + (r.empty() ? "" : "&") + "state=" + s));
            }
        };
    }

    // Runs one whole flow and then checks that its port is closed, whether the flow succeeded or
    // failed. The port test is skipped while `listener_port` is still -1, that is, when no browser
    // has parsed a redirect URI yet.
    Result<Token> run(const OpenUrl& open, const std::string& secret = "shh") {
        auto r = start(CancelView{}, "client 1", secret, {"scope.one", "scope.two"}, open, settings);
        EXPECT_FALSE(listener_port > 0 && port_open(listener_port)) << "the listener outlives the flow";
        return r;
    }

    // Parses the newest body under the lock. With no request recorded it gives an empty form, so
    // lookups find nothing and back() is not called on an empty vector.
    http::FormFields last_token_form() {
        std::lock_guard lock(mu);
        return token_requests.empty() ? http::FormFields{} : http::parse_query(token_requests.back());
    }

    test::HttpServer token_server;
    std::mutex mu;
    std::vector<std::string> token_requests;
    std::string token_content_type;
    // The default status and body make the exchange succeed; tests of refusals replace both.
    int token_status = 200;
    std::string token_body = R"({"access_token":"ya29.token","scope":"scope.one scope.two","token_type":"Bearer"})";
    Settings settings;

    // Filled in by the latest browser call, so a test can compare what the authorization URL
    // carried with what reaches the token endpoint afterwards.
    std::string auth_url, challenge, state, redirect_uri;
    int listener_port = -1;
    std::vector<Visit> visits;
};

// Follows one code through the flow: the redirect delivers it, the browser gets the finishing
// page, and the token request carries it with the verifier.
TEST_F(OAuthFlow, CodeIsExchangedWithItsVerifier) {
    auto r = run(browser({"code=4/abc"}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->access_token, "ya29.token");
    EXPECT_EQ(r->scope, "scope.one scope.two");

    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].status, 200);
    EXPECT_NE(visits[0].body.find("Done!"), std::string::npos);
    EXPECT_NE(visits[0].body.find("You can close this window and return to Tessivane."), std::string::npos);
    EXPECT_NE(visits[0].body.find("<title>Tessivane</title>"), std::string::npos);

    EXPECT_EQ(token_content_type, "application/x-www-form-urlencoded");
    ASSERT_EQ(token_requests.size(), 1u);
    const auto form = last_token_form();
    std::vector<std::string> names;
    for (const auto& f : form) names.push_back(f.first);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                               "redirect_uri"}));
    // The slash has to survive the form encoding: the parsed value must equal the code exactly as
    // the redirect gave it.
    EXPECT_EQ(http::first_value(form, "code"), "4/abc");
    EXPECT_EQ(http::first_value(form, "grant_type"), "authorization_code");
    // OAuth requires the token request to repeat the redirect URI of the authorization request,
    // random port included.
    EXPECT_EQ(http::first_value(form, "redirect_uri"), redirect_uri);
    EXPECT_EQ(http::first_value(form, "client_secret"), "shh");
    const std::string verifier = http::first_value(form, "code_verifier").value_or("");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(code_challenge(verifier), challenge) << "the challenge is S256 of the verifier sent later";
}

TEST_F(OAuthFlow, EmptySecretIsLeftOut) {
    auto r = run(browser({"code=c"}), "");
    ASSERT_TRUE(r) << r.error().text();
    // The lookup result must be an empty optional. A field sent as "client_secret=" would hold ""
    // and fail, so leaving it out differs from sending it blank.
    EXPECT_FALSE(http::first_value(last_token_form(), "client_secret"));
}

// Covers redirects that carry the right state but end the flow without a token. An error wins over
// a code in the same query, "code=" counts as no code, and a later code can't undo an earlier
// denial. None of them may reach the token endpoint.
TEST_F(OAuthFlow, RedirectOutcomes) {
    struct Case {
        const char* what;
        std::vector<std::string> redirects;
        std::string error;  // "" = success
        std::size_t token_requests;
    } cases[] = {
        {"denied", {"error=access_denied"}, kDenied, 0},
        {"another error", {"error=invalid_scope"}, "googleoauth: authorization failed: invalid_scope", 0},
        {"code and error together", {"code=abc&error=server_error"}, "googleoauth: authorization failed: server_error",
         0},
        {"no code", {""}, "googleoauth: redirect carried no code", 0},
        {"empty code", {"code="}, "googleoauth: redirect carried no code", 0},
        {"two redirects: the first decides", {"error=access_denied", "code=late"}, kDenied, 0},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the records of the previous flow are dropped before the
        // counts are checked.
        visits.clear();
        token_requests.clear();
        auto r = run(browser(c.redirects));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
        EXPECT_EQ(token_requests.size(), c.token_requests) << c.what;
        for (const auto& v : visits) {
            EXPECT_EQ(v.status, 200) << c.what << ": every matching redirect gets the finishing page";
            EXPECT_NE(v.body.find("Done!"), std::string::npos) << c.what;
        }
    }
}

TEST_F(OAuthFlow, WrongOrMissingStateIsRefusedAndTheFlowWaitsOn) {
    auto open = [this](const std::string& url) {
        // With no redirects the loop in browser() visits nothing, so this call only fills in
        // `state` and `redirect_uri` for the visits below.
        browser({}, "")(url);  // reads the URL only
        const Visit missing = visit(redirect_uri + "?code=stolen");
        // As long as a real state, so a check of the length alone would let it through.
        const Visit wrong = visit(redirect_uri + "?code=stolen&state=" + std::string(22, 'A'));
        const Visit empty = visit(redirect_uri + "?code=stolen&state=");
        for (const Visit& v : {missing, wrong, empty}) {
            EXPECT_EQ(v.status, 400);
            EXPECT_EQ(v.body, "state mismatch");
        }
        // Replaces the last path segment, giving "/oauth2/other" with the correct state: a valid
        // state does not make up for the wrong path.
        EXPECT_EQ(visit(redirect_uri.substr(0, redirect_uri.rfind('/')) + "/other?state=" + state).status, 404);
        // Comes after the refused visits, so a flow that had ended on one of them could not
        // deliver this code. The next visit also matches and gets a page, but its code must not
        // replace "right".
        visits.push_back(visit(redirect_uri + "?code=right&state=" + state));
        visits.push_back(visit(redirect_uri + "?code=second&state=" + state));
    };
    auto r = run(open);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(http::first_value(last_token_form(), "code"), "right");
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].status, 200);
}

// Pins which text is reported: the description before the error name, the error name before the
// status line. A 200 reply without a usable token is a failure too, and an empty access_token
// counts as missing.
TEST_F(OAuthFlow, TokenEndpointRefusals) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // exact, or a prefix when it ends with "*"
    } cases[] = {
        {400, R"({"error":"invalid_grant"})", "googleoauth: token exchange failed: invalid_grant"},
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
         "googleoauth: token exchange failed: Bad Request"},
        {500, "<html>oops</html>", "googleoauth: token response: *"},
        {200, R"({"scope":"x"})", "googleoauth: token exchange failed: 200 OK"},
        {200, R"({"access_token":"","error":"strange"})", "googleoauth: token exchange failed: strange"},
        {200, R"({"access_token":42})", "googleoauth: token response: access_token: expected a string, got integer"},
        {403, "{}", "googleoauth: token exchange failed: 403 Forbidden"},
        // Valid JSON, but more than any token answer: not read into memory.
        {200, R"({"access_token":"t","padding":")" + std::string(1 << 20, 'p') + R"("})",
         "googleoauth: token response: reply larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        // Changed only between flows, when no token request is running; the handler picks the new
        // values up at the next one.
        token_status = c.status;
        token_body = c.body;
        auto r = run(browser({"code=c"}));
        ASSERT_FALSE(r) << c.body;
        // The text after this prefix comes from the JSON parser, so only the part before the star
        // is compared.
        if (c.error.ends_with("*")) {
            EXPECT_TRUE(r.error().text().starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().text();
        } else {
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST_F(OAuthFlow, TimeoutAndCancelEndTheWaitWithTheirTexts) {
    // The browser visits nothing, so the timeout is the only thing that can end this flow.
    settings.flow_timeout = 300ms;
    auto timed_out = run(browser({}));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().text(), kTimedOut);

    // Back to a long limit, so that the cancel after 200 ms, not the timeout, ends the second
    // flow.
    settings.flow_timeout = 20s;
    CancelToken cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel.cancel();
    });
    // Calls start() directly because run() passes an empty CancelView; the check that the port is
    // closed is therefore repeated below.
    auto canceled = start(cancel.view(), "client 1", "", {"scope.one", "scope.two"}, browser({}), settings);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().text(), kCanceled);
    EXPECT_FALSE(port_open(listener_port));
}

TEST_F(OAuthFlow, TokenRequestFailures) {
    // Nothing listens at the token endpoint.
    settings.token_endpoint = "http://127.0.0.1:1/token";
    auto refused = run(browser({"code=c"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("googleoauth: token exchange: POST http://127.0.0.1:1/token: "))
        << refused.error().text();

    // The blank in the host makes the URL unusable, so this fails while the request is built, with
    // a different prefix from a refused connection.
    settings.token_endpoint = "http://exa mple/";
    auto unbuildable = run(browser({"code=c"}));
    ASSERT_FALSE(unbuildable);
    EXPECT_TRUE(unbuildable.error().text().starts_with("googleoauth: build token request: ")) << unbuildable.error().text();

    // A token endpoint that never answers: the exchange's own deadline, or
    // the flow's when that comes first.
    test::RawServer silent([](test::RawServer& s, int, const std::string&) { s.pause(30s); });
    settings.token_endpoint = silent.url("/token");
    // 300 ms against the flow's 20 s: the exchange deadline comes first, and the error must still
    // be recognisable as kDeadlineExceeded.
    settings.exchange_timeout = 300ms;
    auto slow = run(browser({"code=c"}));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().text().starts_with("googleoauth: token exchange: ")) << slow.error().text();
    EXPECT_TRUE(slow.error().is(http::kDeadlineExceeded));

    // The limits are now the other way round, 500 ms for the flow and 20 s for the exchange. The
    // flow's limit covers the exchange as well, and its own timeout text is reported.
    settings.exchange_timeout = 20s;
    settings.flow_timeout = 500ms;
    auto flow_over = run(browser({"code=c"}));
    ASSERT_FALSE(flow_over);
    EXPECT_EQ(flow_over.error().text(), kTimedOut);
}

TEST(OAuthListener, ACannotListenErrorNamesItsCause) {
    // Room for exactly one more descriptor: the listener's wake-up counter
    // gets it, its socket does not.
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // open() returns the lowest free descriptor, so `next` is the number the listener's first
    // descriptor will get.
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    // The limit is one above the highest number allowed. If `next` is 5 the limit is 6: descriptor
    // 5 can still be opened, 6 cannot. Only the soft limit changes, so it can be raised again
    // without privileges.
    tight.rlim_cur = static_cast<rlim_t>(next) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto r = LoopbackRedirect::open("state", 1s);
    ::setrlimit(RLIMIT_NOFILE, &old);
    // The old limit is back before this point, because a failing ASSERT returns at once and the
    // limit holds for the whole process.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "googleoauth: loopback listener: listen on 127.0.0.1: Too many open files");
}

TEST(OAuthPkce, TokensAndChallenge) {
    auto a = random_token(32);
    auto b = random_token(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 43u);
    EXPECT_NE(*a, *b);
    // The base64url alphabet without "=", so a token can stand in a query without escaping.
    EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(random_token(16)->size(), 22u);
    // RFC 7636 appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace tv::host::oauth
