// The page inside the real window: it reads the host's version and platform
// for its About screen, a link handed to a second launch of the program
// reaches its route, a notification click opens the route it carries, and
// the clean-quit mark of one run is taken by the next start without an
// abnormal-termination report, while a killed run leads to exactly one.
#include <gtest/gtest.h>

#include "page_host_control.hpp"

namespace tv::page_test {
namespace {

const char* const kPendingReports = "return localStorage.getItem('diag_pending_v1') || '[]'";
const char* const kAbnormalCount =
    "return String(JSON.parse(localStorage.getItem('diag_pending_v1') || '[]')"
    ".filter((e) => e.message.startsWith('client abnormal termination')).length)";
const char* const kRoute = "return location.pathname + location.search";

class PageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    }
    // A started window in `profile` whose page has landed on its first screen.
    std::unique_ptr<PageHost> open(const Profile& profile) {
        auto host = std::make_unique<PageHost>(TV_PAGE_HOST, profile);
        EXPECT_TRUE(host->wait_ready()) << "the window did not come up";
        EXPECT_EQ(host->js_until(kRoute, "/welcome"), "/welcome");
        return host;
    }
};

TEST_F(PageWindow, AboutShowsTheHostsVersionAndPlatform) {
    Profile profile("about");
    auto host = open(profile);
    host->js("document.querySelector('a[href=\"/about\"]').click(); return ''");
    EXPECT_EQ(host->js_until("return document.getElementById('about-version')?.textContent ?? ''", TV_VERSION), TV_VERSION);
    EXPECT_EQ(host->js("return document.getElementById('about-platform').textContent"), "linux");
    EXPECT_EQ(host->js("return document.title"), "About - Tessivane");
    // Once the agent's line is there too, two frames later, the picture.
    EXPECT_NE(host->js_until("return document.getElementById('about-agent') ? 'shown' : ''", "shown"), "");
    host->js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return ''");
    EXPECT_EQ(host->command(std::string("shot ") + TV_ABOUT_SCREENSHOT), "ok");
    EXPECT_EQ(host->quit(), 0);
}

TEST_F(PageWindow, LinkHandedToASecondLaunchReachesItsRoute) {
    Profile profile("deeplink");
    auto host = open(profile);
    pid_t second = spawn({TV_PROGRAM, "--flag", "tessivane://invite-redeem?code=c%2F1&host=https://chat.example.org/x"},
                         profile, nullptr, nullptr);
    EXPECT_EQ(wait_exit(second, 120s), 0);
    EXPECT_EQ(host->js_until(kRoute, "/redeem?code=c%2F1&host=https%3A%2F%2Fchat.example.org&hostSource=scheme"),
              "/redeem?code=c%2F1&host=https%3A%2F%2Fchat.example.org&hostSource=scheme");
    EXPECT_EQ(host->js("return document.querySelector('h1').textContent"), "Invitation");
}

TEST_F(PageWindow, NotificationClickOpensItsRoute) {
    Profile profile("navigate");
    auto host = open(profile);
    // Each click reaches the page on a thread of its own; the test's own
    // listener, registered after the page's, tells when the page has had one.
    host->js("window.__seen = []; window.runtime.EventsOn('navigate', (r) => window.__seen.push(r)); return ''");
    auto click = [&](const std::string& route) {
        EXPECT_EQ(host->command("click " + route), "ok");
        EXPECT_EQ(host->js_until("return String(window.__seen.at(-1))", route), route);
    };
    click("/chat/local/42?name=Lunch%20club");
    EXPECT_EQ(host->js_until(kRoute, "/chat/local/42?name=Lunch%20club"), "/chat/local/42?name=Lunch%20club");
    EXPECT_EQ(host->js_until("return document.title", "Lunch club - Tessivane"), "Lunch club - Tessivane");
    // The chat on screen again: nothing happens (no second history entry).
    const std::string depth = host->js("return String(history.length)");
    click("/chat/local/42?name=Other");
    EXPECT_EQ(host->js(kRoute), "/chat/local/42?name=Lunch%20club");
    click("/chat/local/7?name=Bo");
    EXPECT_EQ(host->js_until(kRoute, "/chat/local/7?name=Bo"), "/chat/local/7?name=Bo");
    EXPECT_EQ(host->js("return String(history.length)"), depth) << "a chat on screen is replaced, not stacked";
}

TEST_F(PageWindow, CleanQuitIsTakenByTheNextStartWithoutAReport) {
    Profile profile("clean");
    {
        auto host = open(profile);
        // The page's record of this run has reached the disk.
        ASSERT_TRUE(wait_committed_active(profile.web_view_dir()));
        ASSERT_EQ(host->quit(), 0);
    }
    // The host recorded its clean quit in its store (one file per key).
    bool marked = false;
    for (const auto& f : fs::directory_iterator(profile.app_store())) marked |= f.path().filename().string().ends_with(".val");
    ASSERT_TRUE(marked);
    auto host = open(profile);
    EXPECT_EQ(host->js_until("return String(await window.go.main.App.KVGet('diag_clean_quit_v1') ?? null)", "null"), "null");
    EXPECT_EQ(host->js(kAbnormalCount), "0") << host->js(kPendingReports);
}

TEST_F(PageWindow, KilledHostLeadsToExactlyOneReport) {
    Profile profile("killed");
    {
        auto host = open(profile);
        host->js("document.querySelector('a[href=\"/diagnostics\"]').click(); return ''");
        EXPECT_EQ(host->js_until(kRoute, "/diagnostics"), "/diagnostics");
        ASSERT_TRUE(wait_committed_active(profile.web_view_dir()));
        host->kill();
    }
    const std::string left = committed_session_state(profile.web_view_dir());
    auto host = open(profile);
    EXPECT_EQ(host->js_until(kAbnormalCount, "1"), "1")
        << host->js(kPendingReports) << " left: " << left << " now: " << committed_session_state(profile.web_view_dir())
        << " mark: " << host->js("return String(sessionStorage.getItem('diag_page_hidden_v1'))");
    EXPECT_EQ(host->quit(), 0);
    // Cleanly ended: the next start adds nothing.
    auto again = open(profile);
    EXPECT_EQ(again->js(kAbnormalCount), "1") << again->js(kPendingReports);
}

}  // namespace
}  // namespace tv::page_test
