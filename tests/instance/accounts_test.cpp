// Accounts, tokens and the routes' access rules, over real HTTP.
#include <SQLiteCpp/SQLiteCpp.h>

#include <future>
#include <set>

#include "fixture.hpp"

namespace tv::instance::testing {
namespace {

// Drives a running instance over HTTP and checks how accounts, sessions, invites and key packages
// behave at the edges. Tests create users with account(), which leaves them without a device, or
// member(), which also gives them a device and MLS state, and then compare status codes and error
// texts. Error messages are matched word for word, so rewording one in the server breaks a test
// here. Two tests start the server again with other options, and one edits its database directly
// to make time pass.
class Accounts : public InstanceTest {};

TEST_F(Accounts, RegisterSignInMeAndSignOut) {
    Person alice = account("alice");
    // The forged token used in the access test has this same length of 64, so it is not refused
    // merely for its size.
    EXPECT_EQ(alice.api->token.size(), 64u);
    auto me = alice.api->get("/api/me");
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.j().at("username"), "alice");
    EXPECT_EQ(me.j().at("user_id"), alice.user_id);
    // account() registers no device, so the session has none to report.
    EXPECT_TRUE(me.j().at("device_id").is_null());

    Api other = anonymous();
    // The name was registered in lower case, so a success with the same user_id shows that sign-in
    // ignores case.
    auto signin = other.post("/api/sessions", {{"username", "ALICE"}, {"password", "password-alice"}});
    ASSERT_EQ(signin.status, 200) << signin.body;
    EXPECT_EQ(signin.j().at("user_id"), alice.user_id);
    // Each sign-in opens its own session with its own token, which is what lets one be ended below
    // while the other goes on working.
    EXPECT_NE(signin.j().at("token"), alice.api->token);

    auto wrong = other.post("/api/sessions", {{"username", "alice"}, {"password", "not-the-password"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.j().at("error"), "wrong user name or password");
    // An unknown name gets the same status as a wrong password.
    EXPECT_EQ(other.post("/api/sessions", {{"username", "nobody"}, {"password", "whatever1"}}).status, 401);

    // This ends only the session whose token is sent. The token is refused afterwards, although
    // the account still exists.
    EXPECT_EQ(alice.api->del("/api/sessions/current").status, 204);
    EXPECT_EQ(alice.api->get("/api/me").status, 401);
    other.token = signin.j().at("token");
    EXPECT_EQ(other.get("/api/me").status, 200);  // the other session lives on
}

TEST_F(Accounts, RegistrationRefusesBadNamesPasswordsAndTakenNames) {
    account("alice");
    Api api = anonymous();
    // Each body is meant to break one rule. "Alice" collides with the existing "alice" regardless
    // of case, "ab" is one character under the minimum of 3, and "short" is 5 bytes where 8 are
    // needed. ".abc" holds only permitted characters, so it is the leading dot that is refused,
    // with the same message as the name with spaces.
    const std::pair<json, std::string> cases[] = {
        {{{"username", "Alice"}, {"password", "long enough"}}, "user name taken"},
        {{{"username", "ab"}, {"password", "long enough"}}, "username must be 3 to 32 characters"},
        {{{"username", "a b c"}, {"password", "long enough"}}, "username may hold only letters, digits, '.', '_' and '-'"},
        {{{"username", ".abc"}, {"password", "long enough"}}, "username may hold only letters, digits, '.', '_' and '-'"},
        {{{"username", "carol"}, {"password", "short"}}, "password must be 8 to 1024 bytes"},
        {{{"username", "carol"}}, "missing password"},
        {{{"username", 5}, {"password", "long enough"}}, "username must be a string"},
    };
    for (const auto& [body, error] : cases) {
        auto r = api.post("/api/accounts", body);
        EXPECT_EQ(r.status, 400) << body.dump();
        // value() yields an empty string when the answer has no "error" key, so that case shows up
        // as a mismatch with the body printed, not as an exception.
        EXPECT_EQ(r.j().value("error", ""), error) << body.dump();
    }
}

TEST_F(Accounts, EveryRouteClassRefusesAMissingForgedOrExpiredToken) {
    Person alice = member("alice");
    // No conversation 1 or media file is created here, and the body sent is an empty object.
    // Expecting 401 therefore also requires the token to be checked before the target or the body.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/me"},
        {"GET", "/api/users?name=alice"},
        {"GET", "/api/devices"},
        {"POST", "/api/devices/current/key-packages"},
        {"POST", "/api/key-packages/claim"},
        {"GET", "/api/conversations"},
        {"POST", "/api/conversations/1/lease"},
        {"POST", "/api/conversations/1/messages"},
        {"GET", "/api/inbox"},
        {"GET", "/api/media/0123456789abcdef0123456789abcdef"},
        {"GET", "/api/files"},
        {"POST", "/api/logs"},
        {"DELETE", "/api/sessions/current"},
    };
    auto all_refused = [&](const std::string& token, const char* what) {
        Api api = anonymous();
        api.token = token;
        for (const auto& [method, path] : routes) {
            auto r = api.call(method, path, json::object());
            EXPECT_EQ(r.status, 401) << what << " " << method << " " << path << ": " << r.body;
            EXPECT_TRUE(r.j().contains("error"));
        }
    };
    // With an empty token the client sends no Authorization header at all, unlike the other cases,
    // which send one that must be rejected.
    all_refused("", "missing");
    all_refused(std::string(64, 'f'), "forged");
    std::string flipped = alice.api->token;
    // The replacement is chosen by the current character so that the result is sure to differ: an
    // 'a' becomes 'b', and anything else becomes 'a'.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    all_refused(flipped, "altered");
    // Expired: last used more than 30 days ago.
    {
        SQLite::Database db((dir_.path() / "data" / "instance.db").string(), SQLite::OPEN_READWRITE);
        // The server has the same database open, so this connection waits up to five seconds for a
        // lock instead of failing at once.
        db.exec("PRAGMA busy_timeout=5000");
        // Times are in milliseconds, so 31*24*3600*1000 = 2678400000 moves the last use back 31
        // days, one past the limit. There is no WHERE clause, so all sessions age, and this has to
        // come after the checks that need alice's session to be fresh.
        db.exec("UPDATE sessions SET last_used_at = last_used_at - 31*24*3600*1000");
    }
    all_refused(alice.api->token, "expired");
    // Health and info need none.
    Api api = anonymous();
    EXPECT_EQ(api.get("/api/health").status, 200);
    // The version is compared literally, so this line has to change together with the server's
    // version.
    EXPECT_EQ(api.get("/api/health").j().at("version"), "1.0.2");
    EXPECT_EQ(api.get("/api/info").j().at("registration"), "open");
}

TEST_F(Accounts, PasswordChangeDirectoryAndAccountDeletion) {
    // alice needs a device here because the end of the test checks that its key packages vanish
    // with the account.
    Person alice = member("alice");
    Person bob = account("bob");
    auto found = bob.api->get("/api/users?name=ALICE");
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.j().at("user_id"), alice.user_id);
    EXPECT_EQ(bob.api->get("/api/users?name=zed").status, 404);
    EXPECT_EQ(bob.api->get("/api/users/" + std::to_string(alice.user_id)).j().at("username"), "alice");

    // A wrong current password is not a failed token: 403, and the session stays.
    auto wrong = alice.api->post("/api/me/password", {{"current_password", "nope-nope"}, {"new_password", "new-password"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.j().value("error", ""), "wrong password");
    EXPECT_EQ(alice.api->post("/api/me/password", {{"current_password", "password-alice"}, {"new_password", "new-password"}}).status, 204);
    Api api = anonymous();
    EXPECT_EQ(api.post("/api/sessions", {{"username", "alice"}, {"password", "password-alice"}}).status, 401);
    // Only the new password signs in now, while alice's existing session outlives the change, as
    // the later 200 from /api/me shows.
    EXPECT_EQ(api.post("/api/sessions", {{"username", "alice"}, {"password", "new-password"}}).status, 200);

    // Deleting an account takes the password in the request body. del() sends no body, hence
    // call().
    wrong = alice.api->call("DELETE", "/api/me", json{{"password", "wrong-one"}});
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.j().value("error", ""), "wrong password");
    EXPECT_EQ(alice.api->get("/api/me").status, 200);
    EXPECT_EQ(alice.api->call("DELETE", "/api/me", json{{"password", "new-password"}}).status, 204);
    EXPECT_EQ(alice.api->get("/api/me").status, 401);
    EXPECT_EQ(bob.api->get("/api/users?name=alice").status, 404);
    // Her device and its key packages went with her.
    EXPECT_TRUE(bob.api->post("/api/key-packages/claim", {{"device_ids", {alice.device_id}}}).j().at("key_packages").empty());
    // The name is free again.
    EXPECT_EQ(api.post("/api/accounts", {{"username", "alice"}, {"password", "password-2"}}).status, 201);
}

TEST_F(Accounts, InviteOnlyRegistrationNeedsAFreshUnusedCode) {
    // The running server is stopped and its handle released before a new one starts with
    // registration restricted.
    server_->kill9();
    server_.reset();
    start({"--invite-only"});
    Api api = anonymous();
    EXPECT_EQ(api.get("/api/info").j().at("registration"), "invite");
    auto refused = api.post("/api/accounts", {{"username", "alice"}, {"password", "password-a"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.j().at("error"), "registration needs an invite code");
    // The code is made by a separate command working on the data directory while the server runs,
    // so the server has to accept it without a restart.
    auto [status, out] = InstanceProcess::run_to_exit({"invite", "--data", (dir_.path() / "data").string()});
    ASSERT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.size(), 32u);
    auto ok = api.post("/api/accounts", {{"username", "alice"}, {"password", "password-a"}, {"invite_code", out}});
    EXPECT_EQ(ok.status, 201) << ok.body;
    // A different user name is used so that the refusal can only be about the spent code, not
    // about a taken name.
    auto again = api.post("/api/accounts", {{"username", "bob"}, {"password", "password-b"}, {"invite_code", out}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.j().at("error"), "invalid or used invite code");
    // A member can invite the next one.
    api.token = ok.j().at("token");
    auto code = api.post("/api/invites", json::object());
    ASSERT_EQ(code.status, 201);
    Api bob = anonymous();
    EXPECT_EQ(bob.post("/api/accounts", {{"username", "bob"}, {"password", "password-b"}, {"invite_code", code.j().at("code")}}).status, 201);
}

TEST_F(Accounts, KeyPackagesAreClaimedOncePerDeviceAndTheLastResortStays) {
    start({"--claim-target-rate", "100"});  // all 40 may go out within the hour
    // The 0 asks for no normal key packages. The last-resort one is published all the same, as the
    // two checks below confirm.
    Person alice = member("alice", 0);
    Person bob = account("bob");
    auto mine = alice.api->get("/api/devices/current/key-packages").j();
    EXPECT_EQ(mine.at("remaining"), 0);
    EXPECT_EQ(mine.at("last_resort"), true);
    const auto kps = alice.mls->key_packages(40);
    auto pub = alice.api->post("/api/devices/current/key-packages", {{"key_packages", kps}});
    ASSERT_EQ(pub.status, 201);
    // "remaining" counts normal packages only: it is 40 here although a last-resort package is
    // held as well.
    EXPECT_EQ(pub.j().at("remaining"), 40);

    // 42 claimers at once, in two threads' worth of clients: 40 distinct
    // normal packages, then the last-resort one (twice, and still there).
    std::vector<std::future<Answer>> claims;
    for (int i = 0; i < 42; ++i) {
        // Each claim runs on its own thread with its own client, so the requests really compete.
        // The lambda refers to alice and bob, which is sound because they are declared before the
        // futures: on an early exit the futures are destroyed first, and that waits for their
        // threads.
        claims.push_back(std::async(std::launch::async, [&] {
            Api c(port());
            c.token = bob.api->token;
            return c.post("/api/key-packages/claim", {{"user_ids", {alice.user_id}}});
        }));
    }
    std::set<std::string> normal;
    int last_resort = 0;
    for (auto& f : claims) {
        auto r = f.get();
        ASSERT_EQ(r.status, 200) << r.body;
        auto items = r.j().at("key_packages");
        ASSERT_EQ(items.size(), 1u);
        if (items[0].at("last_resort")) {
            ++last_resort;
        } else {
            // insert() reports false for a value already in the set, which would mean that two
            // claimers got the same package.
            EXPECT_TRUE(normal.insert(items[0].at("key_package").get<std::string>()).second) << "handed out twice";
        }
    }
    EXPECT_EQ(normal.size(), 40u);
    EXPECT_EQ(last_resort, 2);
    auto after = alice.api->get("/api/devices/current/key-packages").j();
    EXPECT_EQ(after.at("remaining"), 0);
    EXPECT_EQ(after.at("last_resort"), true);
    // A claimer never gets its own device's package.
    EXPECT_TRUE(alice.api->post("/api/key-packages/claim", {{"user_ids", {alice.user_id}}}).j().at("key_packages").empty());
}

TEST_F(Accounts, PublishingRefusesWhatIsNotThisDevicesKeyPackage) {
    Person alice = member("alice");
    Person bob = member("bob");
    const auto bobs = bob.mls->key_packages(1);
    const auto last = alice.mls->key_packages(1, true);
    const auto normal = alice.mls->key_packages(1);
    // Each case fails at a different check: another device's credential, a last-resort package
    // sent as a normal one, a normal one sent as last-resort, valid base64 that decodes to three
    // bytes and no key package, and text with characters outside the base64 alphabet. The index in
    // the messages is 0 because each list has one entry.
    const std::pair<json, std::string> cases[] = {
        {{{"key_packages", bobs}}, "key_packages[0] does not carry this device's credential"},
        {{{"key_packages", last}}, "key_packages[0] is a last-resort key package"},
        {{{"last_resort", normal[0]}}, "last_resort lacks the last-resort extension"},
        {{{"key_packages", {"AAAA"}}}, "key_packages[0] is not a key package"},
        {{{"key_packages", {"not base64!"}}}, "key_packages[0] is not valid base64"},
    };
    for (const auto& [body, error] : cases) {
        auto r = alice.api->post("/api/devices/current/key-packages", body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.j().value("error", ""), error);
    }
    // A session without a device cannot publish.
    Person carol = account("carol");
    // These packages belong to alice's device, but the missing device is reported first, before
    // any credential is compared.
    EXPECT_EQ(carol.api->post("/api/devices/current/key-packages", {{"key_packages", normal}}).j().at("error"),
              "register a device first");
}

}  // namespace
}  // namespace tv::instance::testing
