// The page services through App's bound table, as the page calls them:
// FetchPage, OllamaStatus, YouTubeOAuthStart and YouTubeOAuthCancel, with
// the browser opened through the shell.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "common/http/client.hpp"
#include "common/http/form.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/models/ollama_status.hpp"
#include "host/features/oauth/youtube.hpp"
#include "support/scripted_shell.hpp"
#include "support/env.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace tv::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The scripted shell, with the URLs App asks it to open in the browser.
class BrowserShell : public testing::ScriptedShell {
public:
    // Runs on the thread that makes the sign-in call while the test waits on another, hence the
    // lock and the notification. It does not call the base method, so the base's own list of
    // opened URLs stays empty.
    void open_in_browser(const std::string& url) override {
        std::lock_guard lock(mu_);
        urls_.push_back(url);
        cv_.notify_all();
    }
    // Returns the n-th URL opened since the shell was made, counting from 1, so n must not be 0.
    // The count never goes back: a second sign-in in the same test waits for 2. After 10 seconds
    // without it the result is empty text, which is why the size is checked again after the wait.
    std::string wait_for_url(std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return urls_.size() >= n; });
        return urls_.size() >= n ? urls_[n - 1] : "";
    }

private:
    // Guards urls_ and is separate from the base class's mutex, which this class does not touch.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> urls_;
};

class PageServicesThroughApp : public ::testing::Test {
protected:
    void SetUp() override {
        StartupSteps steps;
        steps.probe_sidecar = [] { return SidecarStatus{}; };
        app.startup(shell, steps);
    }
    // The sign-in test has already shut the App down by this point, so shutdown must bear being
    // called twice.
    void TearDown() override { app.shutdown(); }

    // The order of these members matters. The folder must exist before the variables that name it,
    // and the variables must be set before App is built. Destruction runs backwards, so App goes
    // before the shell it was started with and before the folder.
    test::TempDir dir;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    BrowserShell shell;
    App app;
};

TEST_F(PageServicesThroughApp, FetchPage) {
    test::HttpServer site;
    // The site sends the caller's User-Agent back as the page text, so the html of the result
    // shows which header the fetch sent.
    site.routes().Get("/article", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Frame-Options", "DENY");
        res.set_content("<p>" + req.get_header_value("User-Agent") + "</p>", "text/html; charset=windows-1252");
    });
    site.start();
    auto page = call_bound(app, "FetchPage", json::array({site.url("/article")}));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ((*page)["url"], site.url("/article"));
    EXPECT_EQ((*page)["status"], 200);
    EXPECT_EQ((*page)["contentType"], "text/html; charset=windows-1252");
    EXPECT_EQ((*page)["truncated"], false);
    // Follows from the X-Frame-Options: DENY header set by the route above.
    EXPECT_EQ((*page)["frameable"], false);
    const std::string html = (*page)["html"];
    EXPECT_NE(html.find("(X11; Linux x86_64)"), std::string::npos) << html;
    EXPECT_NE(html.find("TessivaneDesktop/1.0.2</p>"), std::string::npos) << html;

    // A file URL is refused by its scheme, so the page cannot read local files this way.
    auto refused = call_bound(app, "FetchPage", json::array({"file:///etc/passwd"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "FetchPage: only http and https URLs can be read");
}

TEST_F(PageServicesThroughApp, OllamaStatus) {
    test::HttpServer ollama;
    ollama.routes().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        // One entry has a name and the other only a model field; both must end up in the list of
        // names.
        res.set_content(R"({"models":[{"name":"llama3:8b"},{"model":"phi3"}]})", "application/json");
    });
    ollama.start();
    // Points the probe at the loopback server, so an Ollama running on the test machine plays no
    // part.
    app.model_probe().set_settings({ollama.url("/api/tags"), 2s});
    auto running = call_bound(app, "OllamaStatus", json::array());
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_EQ(*running, (json{{"running", true}, {"models", {"llama3:8b", "phi3"}}, {"error", ""}}));

    ollama.stop();
    // A server that does not answer is a normal state and not a failed call: the call succeeds
    // with running false, null models and an empty error.
    auto gone = call_bound(app, "OllamaStatus", json::array());
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, (json{{"running", false}, {"models", nullptr}, {"error", ""}}));
}

TEST_F(PageServicesThroughApp, YouTubeSignInWithTheBrowserOfTheShell) {
    // An empty variable counts as no client id. It is replaced further down, once the endpoints
    // are set.
    test::ScopedEnv no_id("TESSIVANE_YOUTUBE_CLIENT_ID", "");
    auto unconfigured = call_bound(app, "YouTubeOAuthStart", json::array());
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().text(), "YouTube import is not configured in this build of the desktop app");

    test::HttpServer google;
    google.routes().Post("/token", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"access_token":"ya29.x","scope":"https://www.googleapis.com/auth/youtube.readonly"})",
                        "application/json");
    });
    google.start();
    oauth::Settings s;
    s.authorization_endpoint = google.url("/auth");
    s.token_endpoint = google.url("/token");
    app.youtube().set_oauth_settings(s);
    test::ScopedEnv id("TESSIVANE_YOUTUBE_CLIENT_ID", "client-id");

    // The call does not return until the sign-in ends, so it runs on its own thread while this one
    // plays the browser.
    auto flow = std::async(std::launch::async, [&] { return call_bound(app, "YouTubeOAuthStart", json::array()); });
    const std::string url = shell.wait_for_url(1);
    ASSERT_TRUE(url.starts_with(google.url("/auth?"))) << url;
    // Only the part after the question mark holds the fields; the redirect address and the state
    // are taken from there.
    const auto fields = http::parse_query(url.substr(url.find('?') + 1));
    http::Request back;
    // Acts as the provider's redirect: it goes back to the address the App asked for, with a code
    // and the same state the App sent, which ties the answer to this sign-in.
    back.url = *http::first_value(fields, "redirect_uri") + "?code=c&state=" + *http::first_value(fields, "state");
    http::Options o;
    // The deadline is a point in time and not a duration, so it is built from the current time.
    o.deadline = http::Clock::now() + 10s;
    ASSERT_TRUE(http::send(back, o));
    auto granted = flow.get();
    ASSERT_TRUE(granted) << granted.error().text();
    EXPECT_EQ(*granted, (json{{"accessToken", "ya29.x"}, {"scope", "https://www.googleapis.com/auth/youtube.readonly"}}));

    // Cancelled from the page.
    auto waiting = std::async(std::launch::async, [&] { return call_bound(app, "YouTubeOAuthStart", json::array()); });
    // Waiting for the second URL makes sure the sign-in is under way; a cancel sent earlier could
    // find nothing to cancel.
    ASSERT_FALSE(shell.wait_for_url(2).empty());
    // The cancel itself answers null. The error goes to the Start call that was waiting.
    EXPECT_EQ(call_bound(app, "YouTubeOAuthCancel", json::array()).value(), json(nullptr));
    auto canceled = waiting.get();
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().text(), "YouTube sign-in was canceled");

    // Ended by the application's shut-down.
    auto at_exit = std::async(std::launch::async, [&] { return call_bound(app, "YouTubeOAuthStart", json::array()); });
    ASSERT_FALSE(shell.wait_for_url(3).empty());
    // Shut-down has to release the waiting call, or get() below would block for as long as the
    // sign-in waits. The outcome reads the same as a cancel from the page.
    app.shutdown();
    auto ended = at_exit.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text(), "YouTube sign-in was canceled");
}

}  // namespace
}  // namespace tv::host
