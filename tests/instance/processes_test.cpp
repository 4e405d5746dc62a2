// Two instance processes on one PostgreSQL database and one shared data
// folder, with clients on each: what one accepts reaches sockets held by the
// other at once, the lease and key-package claims stay single across them,
// and a signed media URL made by one opens on the other.
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "chat_helpers.hpp"

namespace tv::instance::testing {
namespace {

class Processes : public ChatTest {
protected:
    void SetUp() override {
        if (backend() != Backend::postgresql) GTEST_SKIP() << "several processes share a PostgreSQL database";
        ChatTest::SetUp();
        second_ = std::make_unique<InstanceProcess>(dir_.path() / "data", database_args());
        ASSERT_GT(second_->port(), 0) << "second instance did not start: " << second_->first_line();
    }
    // `p` talks to the second process from now on (its token is valid on
    // both).
    void move_to_second(Person& p) {
        auto api = std::make_unique<Api>(second_->port());
        api->token = p.api->token;
        p.api = std::move(api);
    }
    std::unique_ptr<InstanceProcess> second_;
};

TEST_F(Processes, ClientsOnEachProcessChatAndSocketsHearTheOtherProcessAtOnce) {
    Person alice = member("alice");
    Person bob = member("bob");
    move_to_second(bob);
    // Bob's socket on the first process is replaced by his newer one on the
    // second: one socket per device across processes too.
    Socket old_ws(port());
    ASSERT_TRUE(old_ws.open());
    old_ws.send_json({{"type", "auth"}, {"token", bob.api->token}, {"cursor", 0}});
    ASSERT_TRUE(old_ws.next());
    Socket ws(second_->port());
    ASSERT_TRUE(ws.open());
    ws.send_json({{"type", "auth"}, {"token", bob.api->token}, {"cursor", 0}});
    auto ready = ws.next();
    ASSERT_TRUE(ready);
    ASSERT_EQ(ready->at("type"), "ready");
    int replaced = 0;
    EXPECT_FALSE(old_ws.next(std::chrono::seconds(10), &replaced));
    EXPECT_EQ(replaced, 4409);

    Chat c = create_chat(alice, {bob.user_id}, "group-two-processes");
    ASSERT_EQ(commit_pending(alice, c), 200);
    // The Welcome accepted by the first process comes out of the second's
    // socket without Bob asking.
    auto welcome = ws.next(std::chrono::seconds(10));
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->at("entry").at("kind"), "welcome");
    bob.mls->join(welcome->at("entry").at("message"));
    for (int i = 0; i < 3; ++i) {
        send(alice, c, "to bob " + std::to_string(i));
        auto e = ws.next(std::chrono::seconds(10));
        ASSERT_TRUE(e);
        EXPECT_EQ(unb64(bob.mls->process(c.group, e->at("entry").at("message")).value("plaintext", "")),
                  "to bob " + std::to_string(i));
        bob.cursor = e->at("entry").at("seq");
    }
    // And back, through the other process, to Alice's inbox on the first.
    send(bob, c, "to alice");
    EXPECT_EQ(receive(alice, c), std::vector<std::string>{"to alice"});
    EXPECT_TRUE(inbox(bob).empty());
    // Signing out on the first process closes the socket on the second.
    Api first(port());
    first.token = bob.api->token;
    EXPECT_EQ(first.del("/api/sessions/current").status, 204);
    int code = 0;
    EXPECT_FALSE(ws.next(std::chrono::seconds(10), &code));
    EXPECT_EQ(code, 4401);
}

TEST_F(Processes, TwoDevicesOnDifferentProcessesRaceForTheLeaseAndExactlyOneWins) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-race-processes");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    const std::string path = "/api/conversations/" + std::to_string(c.id) + "/lease";
    for (int round = 0; round < 8; ++round) {
        Api a_api(port()), b_api(second_->port());
        a_api.token = alice.api->token;
        b_api.token = bob.api->token;
        auto fa = std::async(std::launch::async, [&] { return a_api.post(path, {{"epoch", 1}}); });
        auto fb = std::async(std::launch::async, [&] { return b_api.post(path, {{"epoch", 1}}); });
        const Answer ra = fa.get(), rb = fb.get();
        ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << " / " << rb.body;
        EXPECT_EQ((ra.status == 200 ? rb : ra).status, 423);
        EXPECT_EQ((ra.status == 200 ? a_api : b_api).del(path).status, 204);
    }
}

TEST_F(Processes, ConcurrentClaimsOnBothProcessesNeverGetTheSamePackage) {
    constexpr int kPackages = 24;
    Person target = member("target", kPackages);
    std::vector<Person> claimers;
    for (int i = 0; i < 4; ++i) {
        claimers.push_back(account("claimer" + std::to_string(i)));
        if (i % 2 == 1) move_to_second(claimers.back());
    }
    // Each claimer claims until it gets the last-resort package.
    std::vector<std::future<std::vector<std::string>>> runs;
    for (auto& cl : claimers) {
        runs.push_back(std::async(std::launch::async, [&cl, &target] {
            std::vector<std::string> normal;
            for (int i = 0; i < kPackages + 1; ++i) {
                auto r = cl.api->post("/api/key-packages/claim", {{"device_ids", {target.device_id}}});
                if (r.status != 200) {
                    ADD_FAILURE() << r.body;
                    break;
                }
                const json items = r.j().at("key_packages");
                if (items.empty() || items[0].at("last_resort")) break;
                normal.push_back(items[0].at("key_package"));
            }
            return normal;
        }));
    }
    std::multiset<std::string> all;
    for (auto& run : runs) {
        for (auto& kp : run.get()) all.insert(kp);
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kPackages));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a package was handed out twice";
}

TEST_F(Processes, AKilledProcessLosesNothingAcknowledgedAndTheOtherKeepsServing) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-kill");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    move_to_second(bob);
    const std::string ct = alice.mls->encrypt(c.group, b64("burst"));
    const std::string path = "/api/conversations/" + std::to_string(c.id) + "/messages";
    std::vector<std::int64_t> acked;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        Api api(port());
        api.token = alice.api->token;
        for (int i = 0; i < 100000 && !stop; ++i) {
            auto r = api.post(path, {{"message", ct}});
            if (r.status != 201) break;  // the process is gone
            acked.push_back(r.j().at("message_id"));
        }
    });
    for (int i = 0; i < 200 && acked.size() < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_->kill9();
    stop = true;
    poster.join();
    ASSERT_GE(acked.size(), 30u);
    // The survivor has every acknowledged message for Bob, once each, in an
    // inbox numbered without gaps.
    std::map<std::int64_t, int> seen;
    std::int64_t cursor = bob.cursor;
    while (true) {
        auto page = bob.api->get("/api/inbox?after=" + std::to_string(cursor) + "&limit=500").j();
        for (auto& e : page.at("entries")) {
            ++seen[e.at("message_id").get<std::int64_t>()];
            EXPECT_EQ(e.at("seq").get<std::int64_t>(), cursor + 1);
            cursor = e.at("seq");
        }
        if (!page.at("more")) break;
    }
    for (auto id : acked) EXPECT_EQ(seen[id], 1) << "message " << id;
    EXPECT_LE(seen.size(), acked.size() + 1);
    // And Alice goes on through it.
    move_to_second(alice);
    send(alice, c, "still here");
}

TEST_F(Processes, ASignedUrlFromOneProcessOpensOnTheOther) {
    Person alice = account("alice");
    const std::string content(200 * 1024, 'm');
    httplib::MultipartFormDataItems items{{"file", content, "m.bin", "application/octet-stream"}};
    auto up = alice.api->http().Post("/api/media/", {{"Authorization", "Bearer " + alice.api->token}}, items);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 201) << up->body;
    const std::string signed_url = json::parse(up->body).at("signed_url");
    const std::string base = "http://127.0.0.1:" + std::to_string(port());
    ASSERT_EQ(signed_url.rfind(base, 0), 0u);
    Api other(second_->port());
    auto got = other.get(signed_url.substr(base.size()));
    ASSERT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == content);
}

}  // namespace
}  // namespace tv::instance::testing
