// The delivery service with real MLS bytes from the real agent: creating a
// chat, the commit/welcome/message flow, the lease, stale epochs, re-add and
// leave requests, and the inbox over the socket across reconnects.
#include <future>
#include <set>
#include <thread>

#include "chat_helpers.hpp"

namespace tv::instance::testing {
namespace {

class Chats : public ChatTest {};

TEST_F(Chats, TwoPeopleChatBothWaysAndNothingComesBackToItsSender) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-ab");

    auto conv = alice.api->get("/api/conversations/" + std::to_string(c.id)).j();
    ASSERT_EQ(conv.at("pending").size(), 1u);
    EXPECT_EQ(conv.at("pending")[0].at("kind"), "add");
    EXPECT_EQ(conv.at("pending")[0].at("device_id"), bob.device_id);
    EXPECT_EQ(bob.api->get("/api/conversations/" + std::to_string(c.id)).j().at("in_group"), false);

    ASSERT_EQ(commit_pending(alice, c), 200);
    std::vector<std::string> kinds;
    receive(bob, c, &kinds);
    EXPECT_EQ(kinds, std::vector<std::string>{"welcome"});
    EXPECT_EQ(bob.mls->epoch(c.group), 1u);
    EXPECT_EQ(alice.api->get("/api/conversations/" + std::to_string(c.id)).j().at("epoch"), 1);

    send(alice, c, "hello bob");
    send(alice, c, "second");
    EXPECT_EQ(receive(bob, c), (std::vector<std::string>{"hello bob", "second"}));
    send(bob, c, "hi alice");
    EXPECT_EQ(receive(alice, c), std::vector<std::string>{"hi alice"});
    // Alice's own messages never reached her own inbox (the agent would
    // refuse them); Bob's inbox has nothing of his own either.
    EXPECT_TRUE(inbox(alice).empty());
    EXPECT_TRUE(inbox(bob).empty());
    // Both see the conversation with both devices in the group.
    auto list = bob.api->get("/api/conversations").j().at("conversations");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("devices").size(), 2u);
    EXPECT_EQ(list[0].at("in_group"), true);
}

TEST_F(Chats, AMessageOfAnEpochTheConversationLeftIsRefusedWith409) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-stale");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    // Alice writes at epoch 1, but Bob's new device joins first (epoch 2).
    const std::string late = alice.mls->encrypt(c.group, b64("late"));
    Person bob2;
    bob2.api = std::make_unique<Api>(port());
    auto signin = bob2.api->post("/api/sessions", {{"username", "bob"}, {"password", "password-bob"}});
    ASSERT_EQ(signin.status, 200);
    bob2.api->token = signin.j().at("token");
    device(bob2);
    EXPECT_EQ(bob2.api->post("/api/conversations/" + std::to_string(c.id) + "/readd", json::object()).status, 202);
    receive(bob, c);  // the "requests" entry
    ASSERT_EQ(commit_pending(bob, c), 200);
    auto r = alice.api->post("/api/conversations/" + std::to_string(c.id) + "/messages", {{"message", late}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.j().at("epoch"), 2);
    // After reading the commit Alice is at epoch 2 and all three read her.
    receive(alice, c);
    receive(bob2, c);
    send(alice, c, "again");
    EXPECT_EQ(receive(bob, c), std::vector<std::string>{"again"});
    EXPECT_EQ(receive(bob2, c), std::vector<std::string>{"again"});
}

TEST_F(Chats, OnlyOneOfTwoRacingDevicesGetsTheLeaseAndAPostWithoutItIsRefused) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-race");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    const std::string path = "/api/conversations/" + std::to_string(c.id) + "/lease";
    for (int round = 0; round < 5; ++round) {
        Api a_api(port()), b_api(port());
        a_api.token = alice.api->token;
        b_api.token = bob.api->token;
        auto fa = std::async(std::launch::async, [&] { return a_api.post(path, {{"epoch", 1}}); });
        auto fb = std::async(std::launch::async, [&] { return b_api.post(path, {{"epoch", 1}}); });
        const Answer ra = fa.get(), rb = fb.get();
        EXPECT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << " / " << rb.body;
        const Answer& loser = ra.status == 200 ? rb : ra;
        EXPECT_EQ(loser.status, 423);
        EXPECT_GT(loser.j().value("retry_after_ms", 0), 0);
        // The loser, had it committed anyway, would be refused.
        Person& lp = ra.status == 200 ? bob : alice;
        Person& wp = ra.status == 200 ? alice : bob;
        Api lapi(port());
        lapi.token = lp.api->token;
        auto blind = lapi.post("/api/conversations/" + std::to_string(c.id) + "/commits",
                               {{"commit", b64("x")}, {"removed_device_ids", json::array()}});
        EXPECT_TRUE(blind.status == 423 || blind.status == 400) << blind.body;
        // While the winner holds the lease, the other's messages wait.
        send(lp, c, "during lease", 423);
        EXPECT_EQ(wp.api->del(path).status, 204);
    }
    // A stale epoch at the lease is a 409 naming the current one.
    auto stale = alice.api->post(path, {{"epoch", 0}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.j().at("epoch"), 1);
}

TEST_F(Chats, OneDeviceHoldsTheLeaseOnlySoLongThenOthersTakeIt) {
    start({"--lease-max-hold", "2"});
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-hold");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    const std::string path = "/api/conversations/" + std::to_string(c.id) + "/lease";
    // Alice renews until refused: every grant of her run ends at the same
    // time, the run's end, however often she renews.
    std::set<std::int64_t> ends;
    Answer refused;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = alice.api->post(path, {{"epoch", 1}});
        if (r.status != 200) {
            refused = r;
            break;
        }
        ends.insert(r.j().at("expires_at").get<std::int64_t>());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LE(ends.size(), 1u);
    ASSERT_EQ(refused.status, 423) << refused.body;
    EXPECT_GT(refused.j().value("retry_after_ms", 0), 0);
    // Releasing and taking it again at once does not start a new run.
    EXPECT_EQ(alice.api->del(path).status, 204);
    EXPECT_EQ(alice.api->post(path, {{"epoch", 1}}).status, 423);
    // Anyone else may take it now.
    auto taken = bob.api->post(path, {{"epoch", 1}});
    EXPECT_EQ(taken.status, 200) << taken.body;
    EXPECT_EQ(bob.api->del(path).status, 204);
    send(alice, c, "after");
    EXPECT_EQ(receive(bob, c), std::vector<std::string>{"after"});
}

TEST_F(Chats, ReaddAndLeaveAreCarriedOutByTheNextCommitter) {
    Person alice = member("alice");
    Person bob = member("bob");
    Person carol = member("carol");
    Chat c = create_chat(alice, {bob.user_id, carol.user_id}, "group-abc");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    receive(carol, c);
    const std::string base = "/api/conversations/" + std::to_string(c.id);

    // Bob's device lost its state (as after a crash): it forgets the group
    // and asks to be re-added. Nothing more is delivered to it meanwhile.
    bob.mls->must({{"op", "delete_group"}, {"group_id", c.group}});
    auto readd = bob.api->post(base + "/readd", json::object());
    ASSERT_EQ(readd.status, 202) << readd.body;
    EXPECT_EQ(readd.j().at("kind"), "readd");
    std::vector<std::string> kinds;
    receive(carol, c, &kinds);
    EXPECT_EQ(kinds, std::vector<std::string>{"requests"});
    send(alice, c, "while bob is out");
    EXPECT_TRUE(inbox(bob).empty());
    receive(carol, c);
    // Carol is the next committer: removes Bob's stale leaf, adds him fresh.
    ASSERT_EQ(commit_pending(carol, c), 200);
    receive(alice, c);
    kinds.clear();
    receive(bob, c, &kinds);
    EXPECT_EQ(kinds, std::vector<std::string>{"welcome"});
    EXPECT_EQ(bob.mls->epoch(c.group), alice.mls->epoch(c.group));
    send(alice, c, "welcome back");
    EXPECT_EQ(receive(bob, c), std::vector<std::string>{"welcome back"});
    EXPECT_EQ(receive(carol, c), std::vector<std::string>{"welcome back"});

    // Carol leaves: at once she gets no more, and her device hears it.
    EXPECT_EQ(carol.api->post(base + "/leave", json::object()).status, 204);
    kinds.clear();
    receive(carol, c, &kinds);
    EXPECT_EQ(kinds, std::vector<std::string>{"removed"});
    EXPECT_EQ(carol.api->get(base).status, 404);
    auto conv = alice.api->get(base).j();
    EXPECT_EQ(conv.at("members").size(), 2u);
    ASSERT_EQ(conv.at("pending").size(), 1u);
    EXPECT_EQ(conv.at("pending")[0].at("kind"), "remove");
    receive(bob, c);
    receive(alice, c);
    ASSERT_EQ(commit_pending(bob, c), 200);
    receive(alice, c);
    EXPECT_TRUE(alice.api->get(base).j().at("pending").empty());
    EXPECT_EQ(alice.api->get(base).j().at("devices").size(), 2u);
    send(alice, c, "just us");
    EXPECT_EQ(receive(bob, c), std::vector<std::string>{"just us"});
    EXPECT_TRUE(inbox(carol).empty());
}

TEST_F(Chats, SigningOutRemovesTheDeviceAndAsksTheGroupToDropItsLeaf) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-signout");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    EXPECT_EQ(bob.api->del("/api/sessions/current").status, 204);
    EXPECT_EQ(bob.api->get("/api/me").status, 401);
    auto conv = alice.api->get("/api/conversations/" + std::to_string(c.id)).j();
    ASSERT_EQ(conv.at("pending").size(), 1u);
    EXPECT_EQ(conv.at("pending")[0].at("kind"), "remove");
    std::vector<std::string> kinds;
    receive(alice, c, &kinds);
    EXPECT_EQ(kinds, std::vector<std::string>{"requests"});
    ASSERT_EQ(commit_pending(alice, c), 200);
    EXPECT_EQ(alice.api->get("/api/conversations/" + std::to_string(c.id)).j().at("devices").size(), 1u);
}

TEST_F(Chats, TheSocketDeliversTheInboxInOrderFromTheCursorAcrossReconnects) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-socket");
    ASSERT_EQ(commit_pending(alice, c), 200);
    std::int64_t cursor = 0;
    {
        Socket ws(port());
        ASSERT_TRUE(ws.open());
        ws.send_json({{"type", "auth"}, {"token", bob.api->token}, {"cursor", 0}});
        auto ready = ws.next();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->at("type"), "ready");
        EXPECT_EQ(ready->at("device_id"), bob.device_id);
        auto welcome = ws.next();
        ASSERT_TRUE(welcome);
        EXPECT_EQ(welcome->at("entry").at("kind"), "welcome");
        bob.mls->join(welcome->at("entry").at("message"));
        cursor = welcome->at("entry").at("seq");
        // Pushed while connected.
        send(alice, c, "live");
        auto live = ws.next();
        ASSERT_TRUE(live);
        EXPECT_EQ(unb64(bob.mls->process(c.group, live->at("entry").at("message")).value("plaintext", "")), "live");
        cursor = live->at("entry").at("seq");
        auto pong = (ws.send_json({{"type", "ping"}}), ws.next());
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->at("type"), "pong");
    }
    // Sent while Bob is away; the reconnect with the cursor gets exactly
    // these, in order.
    for (int i = 0; i < 3; ++i) send(alice, c, "away " + std::to_string(i));
    Socket ws(port());
    ASSERT_TRUE(ws.open());
    ws.send_json({{"type", "auth"}, {"token", bob.api->token}, {"cursor", cursor}});
    ASSERT_TRUE(ws.next());
    for (int i = 0; i < 3; ++i) {
        auto e = ws.next();
        ASSERT_TRUE(e);
        EXPECT_GT(e->at("entry").at("seq").get<std::int64_t>(), cursor);
        cursor = e->at("entry").at("seq");
        EXPECT_EQ(unb64(bob.mls->process(c.group, e->at("entry").at("message")).value("plaintext", "")),
                  "away " + std::to_string(i));
    }
    EXPECT_FALSE(ws.next(std::chrono::milliseconds(300)));
    // Signing out closes the socket with 4401.
    EXPECT_EQ(bob.api->del("/api/sessions/current").status, 204);
    int code = 0;
    EXPECT_FALSE(ws.next(std::chrono::seconds(10), &code));
    EXPECT_EQ(code, 4401);
}

TEST_F(Chats, TheSocketRefusesABadFirstFrameAndAnUnknownToken) {
    struct Case {
        json frame;
        int code;
    };
    const Case cases[] = {
        {{{"type", "auth"}, {"token", std::string(64, 'a')}}, 4401},
        {{{"type", "ping"}}, 4401},
        {{{"kind", "auth"}}, 4400},
    };
    for (const auto& k : cases) {
        Socket ws(port());
        ASSERT_TRUE(ws.open());
        ws.send_json(k.frame);
        int code = 0;
        EXPECT_FALSE(ws.next(std::chrono::seconds(10), &code));
        EXPECT_EQ(code, k.code) << k.frame.dump();
    }
}

}  // namespace
}  // namespace tv::instance::testing
