// Notifications for the page: the one-time set-up and authorization, the
// id and route each notification carries, and what a click does, against a
// scripted shell. The real notification server is in the window tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "support/scripted_shell.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/notify/notify_service.hpp"
#include "host/features/notify/notifications.hpp"
#include "support/env.hpp"

namespace tv::host::notify {
namespace {

using testing::ScriptedShell;

// A click on a notification sent with `data`.
NotificationResponse clicked(nlohmann::json data) {
    // Leaves the id and the error unset; a test that needs them fills them in afterwards.
    NotificationResponse r;
    r.action_id = "default";
    r.data = std::move(data);
    return r;
}

// An empty text passes too, so callers check the length separately.
bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Notify, EachNotificationHasAFreshIdAndCarriesItsRouteAndItsPlace) {
    ScriptedShell shell;
    Notifications notes;
    // The repeated route shows that ids belong to the notification and not to the route; the empty
    // one shows that a route is optional.
    for (const char* route : {"/chat/1", "", "/chat/1", "/chat/local/5?name=Lunch%20club"})
        ASSERT_TRUE(notes.notify(shell, "Title", "Body", route));
    auto sent = shell.sent();
    ASSERT_EQ(sent.size(), 4u);
    std::set<std::string> ids;
    for (const auto& n : sent) {
        EXPECT_EQ(n.id.size(), 32u);
        EXPECT_TRUE(is_lower_hex(n.id)) << n.id;
        ids.insert(n.id);
        EXPECT_EQ(n.title, "Title");
        EXPECT_EQ(n.body, "Body");
        EXPECT_EQ(n.subtitle, "");
        EXPECT_EQ(n.category_id, "");
    }
    EXPECT_EQ(ids.size(), 4u);
    // One on screen per place (the route without its query): a chat's newer
    // notification replaces its earlier one.
    EXPECT_EQ(sent[0].data, nlohmann::json({{"route", "/chat/1"}, {"group", "/chat/1"}}));
    EXPECT_EQ(sent[1].data, nlohmann::json({{"route", ""}, {"group", ""}}));
    // The group ends before the '?', while the route keeps its query for the click.
    EXPECT_EQ(sent[3].data, nlohmann::json({{"route", "/chat/local/5?name=Lunch%20club"}, {"group", "/chat/local/5"}}));
    // Four notifications but one request: the first answer is kept for the later calls.
    EXPECT_EQ(shell.auth_requests(), 1);
}

TEST(Notify, ConcurrentFirstCallsAskForAuthorizationOnce) {
    ScriptedShell shell;
    // Keeps the first request unanswered, so the other thread can arrive while authorization is
    // still pending.
    shell.hold_authorization();
    Notifications notes;
    Status a, b;
    std::thread first([&] { a = notes.notify(shell, "t", "b", "/a"); });
    std::thread second([&] { b = notes.notify(shell, "t", "b", "/b"); });
    // Opening only after a request has come in makes sure that one call really was waiting. The
    // other may be waiting beside it or arrive later, and must use the same answer in both cases.
    shell.wait_for_authorization_requests(1);
    shell.open_authorization();
    // Both joins come before a and b are read, since the threads write them.
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(shell.auth_requests(), 1);
    EXPECT_EQ(shell.sent().size(), 2u);
}

TEST(Notify, AFailedOrRefusedAuthorizationIsRememberedAndNothingIsSent) {
    // A request that breaks gives its cause to the first caller only; after that it counts as a
    // refusal. A plain refusal reads the same each time.
    const struct {
        Result<bool> answer;
        std::string first, later;
    } cases[] = {
        {std::unexpected(Error("bus gone")), "notify: request authorization: bus gone", "notify: not authorized"},
        {false, "notify: not authorized", "notify: not authorized"},
    };
    for (const auto& c : cases) {
        ScriptedShell shell;
        // The arguments script, in order, the outcome of the set-up, the answer to the
        // authorization request and, where given, the outcome of sending.
        shell.script_notifications({}, c.answer);
        Notifications notes;
        auto first = notes.notify(shell, "t", "b", "/r");
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().text(), c.first);
        auto later = notes.notify(shell, "t", "b", "/r");
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().text(), c.later);
        EXPECT_TRUE(later.error().is(kNotAuthorized));
        // Still one after two calls: neither a failure nor a refusal is asked about again by the
        // same Notifications object.
        EXPECT_EQ(shell.auth_requests(), 1);
        EXPECT_TRUE(shell.sent().empty());
    }
}

TEST(Notify, RandomSourceAndShellFailuresComeBackAsTheirErrors) {
    ScriptedShell shell;
    // Replaces the random source that ids are made from. Its failure has to end the call before
    // anything is sent, as a notification cannot go out without an id.
    Notifications no_random([](std::span<std::uint8_t>) -> Status { return fail("getrandom: no entropy"); });
    auto minted = no_random.notify(shell, "t", "b", "/r");
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error().text(), "notify: mint id: getrandom: no entropy");
    EXPECT_TRUE(shell.sent().empty());

    shell.script_notifications({}, true, std::unexpected(Error("notify: server went away")));
    Notifications notes;
    auto sent = notes.notify(shell, "t", "b", "/r");
    ASSERT_FALSE(sent);
    // The shell's error is passed on unchanged, with no second "notify: " in front.
    EXPECT_EQ(sent.error().text(), "notify: server went away");
}

TEST(Notify, InitRunsOnceAndKeepsItsOutcome) {
    {
        ScriptedShell shell;
        shell.script_notifications(std::unexpected(Error("notify: cannot reach the notification service")), true);
        Notifications notes;
        // The second round must return the remembered failure without reaching the shell again,
        // which the count of one below confirms.
        for (int i = 0; i < 2; ++i) {
            auto st = notes.init(shell, [](const std::string&) {});
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), "notify: cannot reach the notification service");
        }
        EXPECT_EQ(shell.note_inits(), 1);
        EXPECT_FALSE(shell.respond(clicked({{"route", "/x"}}))) << "no click handling after a failed set-up";
    }
    ScriptedShell shell;
    Notifications notes;
    std::vector<std::string> clicks;
    EXPECT_TRUE(notes.init(shell, [&](const std::string& r) { clicks.push_back(r); }));
    // Reports success because the first set-up succeeded, but drops the new handler; the click
    // below must reach only the first one.
    EXPECT_TRUE(notes.init(shell, [](const std::string&) { FAIL() << "a later handler is not used"; }));
    EXPECT_EQ(shell.note_inits(), 1);
    EXPECT_TRUE(shell.respond(clicked({{"route", "/x"}})));
    EXPECT_EQ(clicks, std::vector<std::string>{"/x"});
}

TEST(Notify, OnlyAClickWithATextRouteReachesTheHandler) {
    // The data comes back from outside, so its shape is checked before use: a bare text, a missing
    // route or a number must be ignored without an exception. The unreadable case carries a good
    // route and is dropped for its error alone.
    const struct {
        const char* name;
        nlohmann::json data;
        bool unreadable;
        std::vector<std::string> clicks;
    } cases[] = {
        {"route", {{"route", "/chat/7"}}, false, {"/chat/7"}},
        {"empty route", {{"route", ""}}, false, {}},
        {"number", {{"route", 7}}, false, {}},
        {"no route", {{"other", "/chat/7"}}, false, {}},
        {"not a map", "/chat/7", false, {}},
        {"unreadable response", {{"route", "/chat/7"}}, true, {}},
    };
    for (const auto& c : cases) {
        ScriptedShell shell;
        Notifications notes;
        std::vector<std::string> clicks;
        ASSERT_TRUE(notes.init(shell, [&](const std::string& r) { clicks.push_back(r); }));
        auto response = clicked(c.data);
        if (c.unreadable) response.error = Error("response unreadable");
        shell.respond(response);
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
}

// The application's side: start-up registers for clicks, the bound method
// sends, a click restores the window and tells the page where to go.
class AppNotify : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/tv-notify-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The folders are known only now, which is why the variables are held in optionals. They
        // are set before a test body creates its App.
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
        config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
        steps_.probe_sidecar = [] { return SidecarStatus{}; };
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
    std::optional<tv::test::ScopedEnv> cache_, config_;
    StartupSteps steps_;
};

TEST_F(AppNotify, ClickOnARoutedNotificationRestoresThenNavigates) {
    App app;
    ScriptedShell shell;
    EXPECT_FALSE(app.notifications().Notify("t", "b", "/chat/1")) << "no shell before start-up";
    app.startup(shell, steps_);
    app.shutdown();  // nothing below needs the stores
    EXPECT_EQ(shell.note_inits(), 1);
    ASSERT_TRUE(app.notifications().Notify("New message", "from Ada", "/chat/1"));
    ASSERT_EQ(shell.sent().size(), 1u);

    // Sends back the data the shell really received, so the route is followed all the way from
    // Notify to the page.
    auto response = clicked(shell.sent()[0].data);
    response.id = shell.sent()[0].id;
    ASSERT_TRUE(shell.respond(response));
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigate");
    EXPECT_EQ(events[0].args, nlohmann::json::array({"/chat/1"}));
    EXPECT_EQ(shell.shows(), 1);

    ASSERT_TRUE(app.notifications().Notify("Reminder", "no route", ""));
    // The second notification carries an empty route. Both counts must stay at the one left by the
    // first click.
    shell.respond(clicked(shell.sent()[1].data));
    EXPECT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.shows(), 1) << "a click without a route leaves the window alone";
}

TEST_F(AppNotify, StartUpLogsAFailedSetUpAndRunsOn) {
    App app;
    ScriptedShell shell;
    shell.script_notifications(std::unexpected(Error("notify: cannot reach the notification service")), true);
    ::testing::internal::CaptureStderr();
    // Standard error is captured around start-up alone; fetching the text also ends the capture.
    app.startup(shell, steps_);
    auto log = ::testing::internal::GetCapturedStderr();
    // The second "notify: " belongs to the shell's own error text, which the log line repeats in
    // full.
    EXPECT_NE(log.find("notify: init failed: notify: cannot reach the notification service"), std::string::npos) << log;
    // A media registry and an answered Ping show that start-up went on past the failed step.
    EXPECT_NE(app.media().registry(), nullptr);
    EXPECT_EQ(call_bound(app, "Ping", nlohmann::json::array({"x"})).value(), "pong: x");
    app.shutdown();
}

}  // namespace
}  // namespace tv::host::notify
