// Sessions of one account (the list, ending others, a password change, the
// socket of a session that ends or expires),
// and changes nobody asked for: a commit naming devices without a pending
// request, an upload that finishes after its account was deleted.
#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>

#include "chat_helpers.hpp"
#include "raw_http.hpp"

namespace tv::instance::testing {
namespace {

class Sessions : public ChatTest {
protected:
    // Opens one more session for an existing account and returns a client that carries its token.
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    std::unique_ptr<Api> sign_in(const std::string& name, const std::string& password) {
        auto api = std::make_unique<Api>(port());
        auto r = api->post("/api/sessions", {{"username", name}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        api->token = r.j().value("token", "");
        return api;
    }
};

TEST_F(Sessions, APasswordChangeEndsTheOtherSessionsAndKeepsTheirDevices) {
    Person alice = member("alice");
    auto laptop = sign_in("alice", "password-alice");
    auto reg = laptop->post("/api/devices", {{"name", "laptop"}});
    ASSERT_EQ(reg.status, 201) << reg.body;
    const std::string laptop_device = reg.j().at("device_id");
    auto browser = sign_in("alice", "password-alice");  // no device

    auto list = alice.api->get("/api/sessions");
    ASSERT_EQ(list.status, 200) << list.body;
    const json sessions = list.j().at("sessions");
    // The session alice got from member(), the laptop and the browser. The checks on indexes 1 and
    // 2 below rely on the list being in the order of signing in.
    ASSERT_EQ(sessions.size(), 3u);
    int current = 0;
    // Each bool adds 0 or 1, so the sum is the number of sessions marked as current; it must be
    // exactly one.
    for (const auto& s : sessions) current += s.at("current").get<bool>();
    EXPECT_EQ(current, 1);
    EXPECT_EQ(sessions.at(1).at("device_id"), laptop_device);
    EXPECT_TRUE(sessions.at(2).at("device_id").is_null());

    auto changed = alice.api->post("/api/me/password", {{"current_password", "password-alice"},
                                                         {"new_password", "a-new-password"}});
    ASSERT_EQ(changed.status, 204) << changed.body;
    // The session that made the change keeps its token, while the two others are refused from the
    // very next request.
    EXPECT_EQ(alice.api->get("/api/me").status, 200);
    EXPECT_EQ(laptop->get("/api/me").status, 401);
    EXPECT_EQ(browser->get("/api/me").status, 401);
    EXPECT_EQ(alice.api->get("/api/sessions").j().at("sessions").size(), 1u);
    // The laptop signs in again and takes its device back.
    auto again = sign_in("alice", "a-new-password");
    // Sending the known device_id turns the registration into a takeover: the answer is 200 with
    // the same id, where the first registration gave 201 and a new one.
    auto back = again->post("/api/devices", {{"name", "laptop"}, {"device_id", laptop_device}});
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.j().value("device_id", ""), laptop_device);
}

TEST_F(Sessions, OneOrAllOtherSessionsCanBeEnded) {
    Person alice = account("alice");
    auto second = sign_in("alice", "password-alice");
    auto third = sign_in("alice", "password-alice");
    Person bob = account("bob");
    // Picked by position: index 0 is the session alice started with and index 1 is `second`.
    // `third` is left out of the cases because it must survive them.
    const json sessions = alice.api->get("/api/sessions").j().at("sessions");
    const std::int64_t second_id = sessions.at(1).at("id");
    const std::int64_t own_id = sessions.at(0).at("id");
    // This session exists but belongs to somebody else, so the 404 expected for it does not reveal
    // that the id is in use.
    const std::int64_t bobs_id = bob.api->get("/api/sessions").j().at("sessions").at(0).at("id");
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/api/sessions/" + std::to_string(bobs_id), 404},  // not hers
        {"/api/sessions/" + std::to_string(own_id), 400},   // the current one has its own route
        {"/api/sessions/" + std::to_string(second_id), 204},
    };
    // The order matters: after the delete by id only `second` may be gone, which the next checks
    // prove on `third` and bob. Only then does the call without an id end `third` as well.
    for (const auto& c : cases) EXPECT_EQ(alice.api->del(c.path).status, c.status) << c.path;
    EXPECT_EQ(second->get("/api/me").status, 401);
    EXPECT_EQ(third->get("/api/me").status, 200);
    EXPECT_EQ(bob.api->get("/api/me").status, 200);
    EXPECT_EQ(alice.api->del("/api/sessions").status, 204);  // everywhere else
    EXPECT_EQ(third->get("/api/me").status, 401);
    EXPECT_EQ(alice.api->get("/api/me").status, 200);
}

// Runs each way of ending a session against an open socket. Every case gets its own account,
// because the actions change the password or remove the account and would spoil the next case.
TEST_F(Sessions, ASocketClosesAtOnceWhenItsSessionIsEnded) {
    struct Case {
        const char* how;
        std::function<int(Api& other, std::int64_t session)> end;
    } cases[] = {
        {"signing out everywhere else", [](Api& other, std::int64_t) { return other.del("/api/sessions").status; }},
        {"ending it by id",
         [](Api& other, std::int64_t id) { return other.del("/api/sessions/" + std::to_string(id)).status; }},
        {"a password change",
         [](Api& other, std::int64_t) {
             return other.post("/api/me/password", {{"current_password", "password-user"},
                                                     {"new_password", "another-password"}}).status;
         }},
        {"deleting the account",
         [](Api& other, std::int64_t) {
             return other.call("DELETE", "/api/me", json{{"password", "password-user"}}).status;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "user" + std::to_string(n++);
        auto laptop = std::make_unique<Api>(port());
        auto reg = laptop->post("/api/accounts", {{"username", name}, {"password", "password-user"}});
        ASSERT_EQ(reg.status, 201) << reg.body;
        laptop->token = reg.j().value("token", "");
        ASSERT_EQ(laptop->post("/api/devices", {{"name", "laptop"}}).status, 201);
        // Read before `other` signs in, so the list holds just the laptop's session and index 0
        // must be it.
        const std::int64_t id = laptop->get("/api/sessions").j().at("sessions").at(0).at("id");
        auto other = sign_in(name, "password-user");
        Socket ws(port());
        ASSERT_TRUE(ws.open());
        ws.send_json({{"type", "auth"}, {"token", laptop->token}, {"cursor", 0}});
        // Waiting for "ready" makes sure the socket was accepted with its token before the session
        // ends, so the close seen later is not a refused sign-in.
        auto ready = ws.next();
        ASSERT_TRUE(ready && ready->value("type", "") == "ready") << c.how;
        // The request comes from the other session, never from the one whose socket is watched.
        // Only the case that ends a session by id uses the number.
        EXPECT_EQ(c.end(*other, id), 204) << c.how;
        int code = 0;
        // No further message may arrive, only the close. The 20 seconds are an upper limit, not an
        // expected delay, and `code` starts at 0, so the check for 4401 needs a real close code.
        EXPECT_FALSE(ws.next(std::chrono::seconds(20), &code)) << c.how;
        EXPECT_EQ(code, 4401) << c.how;
    }
}

TEST_F(Sessions, ASocketClosesWhenItsSessionExpires) {
    // Sessions that last three seconds from their last use; the periodic
    // sweep is minutes away, so only the socket's own expiry can close it.
    start({"--session-lifetime", "3"});
    // Created after the start above, so that her session falls under the three-second lifetime.
    Person alice = account("alice");
    ASSERT_EQ(alice.api->post("/api/devices", {{"name", "laptop"}}).status, 201);
    Socket ws(port());
    ASSERT_TRUE(ws.open());
    ws.send_json({{"type", "auth"}, {"token", alice.api->token}, {"cursor", 0}});
    auto ready = ws.next();
    ASSERT_TRUE(ready && ready->value("type", "") == "ready");
    int code = 0;
    // The limit is far above the three-second lifetime, which leaves room for a slow machine
    // without letting the test hang.
    EXPECT_FALSE(ws.next(std::chrono::seconds(60), &code));
    EXPECT_EQ(code, 4401);
    // The token is refused over HTTP too, so it was the session that ended and not merely the
    // socket.
    EXPECT_EQ(alice.api->get("/api/me").status, 401);
}

TEST_F(Sessions, ACommitMayOnlyNameDevicesSomebodyAskedFor) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-ask");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    const std::string base = "/api/conversations/" + std::to_string(c.id);
    // The lease is taken for the current epoch first, so that a missing lease is not what the 400
    // below reports.
    ASSERT_EQ(alice.api->post(base + "/lease", {{"epoch", alice.mls->epoch(c.group)}}).status, 200);
    auto cut = alice.api->post(base + "/commits", {{"commit", nullptr}, {"removed_device_ids", {bob.device_id}}});
    EXPECT_EQ(cut.status, 400) << cut.body;
    // The refused commit did not use up the lease: giving it back still succeeds.
    EXPECT_EQ(alice.api->del(base + "/lease").status, 204);
    // Bob is still in: his messages go through and reach Alice.
    send(bob, c, "still here");
    EXPECT_EQ(receive(alice, c), std::vector<std::string>{"still here"});
}

// The account disappears while its upload is half sent. The token was valid when the request
// began, so the server has to notice the deletion by the time the body is complete.
TEST_F(Sessions, AnUploadFinishedAfterTheAccountWasDeletedStoresNothing) {
    Person alice = account("alice");
    RawConnection raw(port());
    ASSERT_TRUE(raw.ok());
    const std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n";
    const std::string tail = "content\r\n--B--\r\n";
    // Content-Length counts head and tail together, but only the head goes out now. The server is
    // therefore left waiting for the rest of the body while the account is deleted.
    raw.send("POST /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + alice.api->token +
             "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
             std::to_string(head.size() + tail.size()) + "\r\n\r\n" + head);
    // A second connection is needed, since the raw one is in the middle of its request. It uses
    // the same token.
    Api other(port());
    other.token = alice.api->token;
    auto gone = other.call("DELETE", "/api/me", json{{"password", "password-alice"}});
    ASSERT_EQ(gone.status, 204) << gone.body;
    raw.send(tail);
    const std::string answer = raw.read_all();
    EXPECT_EQ(RawConnection::status_of(answer), 401) << answer;
    Person bob = account("bob");
    EXPECT_EQ(bob.api->get("/api/files").j().at("files").size(), 0u);
    // The listing shows only what bob is given, so the table is counted directly as well. Opening
    // it read-only keeps the check from changing the instance's data.
    SQLite::Database db((dir_.path() / "data" / "instance.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM files").getInt64(), 0);
}

}  // namespace
}  // namespace tv::instance::testing
