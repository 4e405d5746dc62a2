// YouTubeOAuthStart and YouTubeOAuthCancel: credentials, one flow at a time,
// and cancellation from the page, a newer flow and the application.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "common/cancel.hpp"
#include "common/http/client.hpp"
#include "common/http/form.hpp"
#include "host/features/oauth/youtube.hpp"
#include "support/loopback_server.hpp"

namespace tv::host::oauth {
namespace {

using namespace std::chrono_literals;

// Remembers the authorization URLs the flows hand to the browser and lets a
// test wait for the n-th.
class BrowserLog {
public:
    // The function keeps a pointer to this object, so the log has to outlive the flows that use
    // it; the tests declare it first. It visits no redirect, which leaves the flow waiting until
    // it is cancelled or times out.
    OpenUrl opener() {
        return [this](const std::string& url) {
            std::lock_guard lock(mu_);
            urls_.push_back(url);
            cv_.notify_all();
        };
    }
    // Counts from 1. A URL that arrived before the call satisfies the predicate at once, so no
    // notification is missed. After 10 s without the n-th URL it returns "", which the callers
    // assert against.
    std::string wait_for(std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return urls_.size() >= n; });
        return urls_.size() >= n ? urls_[n - 1] : "";
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> urls_;
};

// Builds a setup with no built-in client, so the `env` map alone decides whether a client id
// exists. Nothing is expected to answer at the token endpoint; a test that gets as far as the
// exchange puts in its own.
YouTubeOAuth::Config config(BrowserLog& browser, std::map<std::string, std::string> env, CancelView app = {}) {
    YouTubeOAuth::Config c;
    c.oauth.authorization_endpoint = "https://accounts.example/auth";
    c.oauth.token_endpoint = "http://127.0.0.1:1/token";
    c.oauth.flow_timeout = 20s;
    c.built_in = {};
    // Keeps its own copy of the map and tells an unset variable (nullopt) from one set to "".
    c.getenv = [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    c.open_browser = browser.opener();
    c.app = std::move(app);
    return c;
}

// The id and secret are taken as a pair from one source. An environment id without a secret gives
// "" and not "built-secret", and an empty environment id counts as unset, so the secret beside it
// is ignored.
TEST(YouTubeOAuth, CredentialsFromEnvironmentOrBuild) {
    auto env = [](std::map<std::string, std::string> m) {
        return [m](const char* name) -> std::optional<std::string> {
            auto it = m.find(name);
            return it == m.end() ? std::nullopt : std::optional(it->second);
        };
    };
    const ClientCredentials built{"built-id", "built-secret"};
    struct Case {
        std::map<std::string, std::string> vars;
        std::string id, secret;
    } cases[] = {
        {{}, "built-id", "built-secret"},
        {{{"TESSIVANE_YOUTUBE_CLIENT_ID", "env-id"}}, "env-id", ""},
        {{{"TESSIVANE_YOUTUBE_CLIENT_ID", "env-id"}, {"TESSIVANE_YOUTUBE_CLIENT_SECRET", "env-secret"}}, "env-id",
         "env-secret"},
        {{{"TESSIVANE_YOUTUBE_CLIENT_ID", ""}, {"TESSIVANE_YOUTUBE_CLIENT_SECRET", "env-secret"}}, "built-id",
         "built-secret"},
    };
    for (const auto& c : cases) {
        const auto got = youtube_oauth_client(built, env(c.vars));
        EXPECT_EQ(got.id, c.id);
        EXPECT_EQ(got.secret, c.secret);
    }
    EXPECT_TRUE(built_in_youtube_client().id.empty()) << "an ordinary build carries no client";
}

TEST(YouTubeOAuth, NotConfiguredWithoutAClientId) {
    BrowserLog browser;
    YouTubeOAuth yt(config(browser, {}));
    auto r = yt.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNotConfigured);
    yt.cancel();  // nothing running: nothing happens
}

TEST(YouTubeOAuth, EnvironmentClientWithoutSecretSendsNone) {
    test::HttpServer token;
    std::string form;
    token.routes().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
        form = req.body;
        res.set_content(R"({"access_token":"t","scope":"https://www.googleapis.com/auth/youtube.readonly"})",
                        "application/json");
    });
    token.start();
    BrowserLog browser;
    auto c = config(browser, {{"TESSIVANE_YOUTUBE_CLIENT_ID", "env-id"}});
    c.oauth.token_endpoint = token.url("/token");
    // Replaces the logging opener with one that follows the redirect itself, so start() can run to
    // its end on the test's own thread.
    c.open_browser = [](const std::string& url) {
        const auto fields = http::parse_query(url.substr(url.find('?') + 1));
        EXPECT_EQ(http::first_value(fields, "scope"), kYouTubeReadOnlyScope);
        http::Request req;
        // Sends back the state taken from the authorization URL; a redirect without it would be
        // refused and the flow would wait on.
        req.url = *http::first_value(fields, "redirect_uri") + "?code=c&state=" + *http::first_value(fields, "state");
        http::Options o;
        o.deadline = http::Clock::now() + 10s;
        EXPECT_TRUE(http::send(req, o));
    };
    YouTubeOAuth yt(c);
    auto r = yt.start();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(to_json(*r), (nlohmann::json{{"accessToken", "t"}, {"scope", kYouTubeReadOnlyScope}}));
    // The handler stored the body before it answered, and start() returned only after that answer,
    // so `form` is complete here.
    const auto fields = http::parse_query(form);
    EXPECT_EQ(http::first_value(fields, "client_id"), "env-id");
    EXPECT_FALSE(http::first_value(fields, "client_secret"));
}

TEST(YouTubeOAuth, NewerFlowCancelsTheOlderAndStaysCancellable) {
    BrowserLog browser;
    YouTubeOAuth yt(config(browser, {{"TESSIVANE_YOUTUBE_CLIENT_ID", "id"}}));
    auto first = std::async(std::launch::async, [&] { return yt.start(); });
    // Waiting for the first URL fixes the order: without it the second thread could start first
    // and be the flow that gets cancelled.
    ASSERT_FALSE(browser.wait_for(1).empty());
    auto second = std::async(std::launch::async, [&] { return yt.start(); });
    ASSERT_FALSE(browser.wait_for(2).empty());

    // Nobody has called cancel() yet, so kCanceled here can only come from the newer flow taking
    // over.
    auto a = first.get();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), kCanceled);
    // The first flow's clean-up left the second's cancel slot alone.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    // Ends the second flow only if it is still the registered one. Had the first flow's end
    // cleared that registration, the second would run to its 20 s limit and report kTimedOut.
    yt.cancel();
    auto b = second.get();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(), kCanceled);
    yt.cancel();  // again: nothing
}

TEST(YouTubeOAuth, ApplicationShutDownEndsTheFlow) {
    BrowserLog browser;
    CancelToken app;
    YouTubeOAuth yt(config(browser, {{"TESSIVANE_YOUTUBE_CLIENT_ID", "id"}}, app.view()));
    auto flow = std::async(std::launch::async, [&] { return yt.start(); });
    ASSERT_FALSE(browser.wait_for(1).empty());
    // The flow has already opened the browser, so this cancels a running wait. yt.cancel() is
    // never called; the view passed in the config is the only link.
    app.cancel();
    auto r = flow.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kCanceled);
}

}  // namespace
}  // namespace tv::host::oauth
