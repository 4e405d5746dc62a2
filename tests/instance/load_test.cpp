// Work a caller can make the instance do, and its bounds: password hashing
// on a small pool, sign-in throttling, inbox pages and socket batches of
// bounded size, one socket per device.
#include <atomic>
#include <fstream>
#include <thread>

#include "chat_helpers.hpp"

namespace tv::instance::testing {
namespace {

using namespace std::chrono_literals;

int threads_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

struct Reply {
    int status = -1;
    std::string retry_after;
};

Reply post_json(int port, const std::string& path, const json& body, const httplib::Headers& headers = {}) {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60, 0);
    auto r = http.Post(path, headers, body.dump(), "application/json");
    if (!r) return {};
    return {r->status, r->get_header_value("Retry-After")};
}

class Load : public ChatTest {};

TEST_F(Load, ABurstOfSignInsRunsOnABoundedPool) {
    // A costly hash and a short queue, so the burst outruns the pool.
    start({"--password-cost", "14", "--hash-threads", "2", "--hash-queue", "4", "--sign-in-rate", "1000",
           "--sign-in-name-rate", "1000"});
    account("alice");
    const pid_t pid = server_->pid();
    const int before = threads_of(pid);
    std::atomic<int> most{before};
    std::atomic<bool> running{true};
    std::thread sampler([&] {
        while (running) {
            most = std::max(most.load(), threads_of(pid));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<int> statuses(50);
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&, i] {
            statuses[i] = post_json(port(), "/api/sessions", {{"username", "alice"}, {"password", "wrong-password"}}).status;
        });
    }
    for (auto& t : clients) t.join();
    running = false;
    sampler.join();
    int busy = 0;
    for (int s : statuses) {
        EXPECT_TRUE(s == 401 || s == 429 || s == 503) << s;
        busy += s == 503;
    }
    EXPECT_GT(busy, 0);
    // The pool's threads were there from the start; none come per request.
    EXPECT_LE(most.load(), before + 2) << "threads grew from " << before;
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Load, SignInsAreThrottledPerAddressAndPerName) {
    start({"--sign-in-rate", "6", "--sign-in-name-rate", "2"});
    account("alice");  // one attempt from this address
    account("bob");    // two
    auto sign_in = [&](const std::string& name, const std::string& pw, const httplib::Headers& h = {}) {
        return post_json(port(), "/api/sessions", {{"username", name}, {"password", pw}}, h);
    };
    struct Step {
        std::string name;
        std::string password;
        int status;
    } steps[] = {
        {"alice", "wrong-password", 401},
        {"alice", "wrong-password", 401},
        {"alice", "wrong-password", 429},    // the name's failures are used up
        {"alice", "password-alice", 429},    // for a while, even with the right password
        {"bob", "password-bob", 200},        // other names are not held up
        {"bob", "password-bob", 200},
        {"bob", "password-bob", 429},        // the address's allowance is used up
    };
    for (const auto& s : steps) {
        const Reply r = sign_in(s.name, s.password);
        EXPECT_EQ(r.status, s.status) << s.name << " " << s.password;
        if (r.status == 429) {
            EXPECT_GE(std::atoi(r.retry_after.c_str()), 1);
        }
    }
    // A forwarded address counts only behind a trusted proxy.
    EXPECT_EQ(sign_in("bob", "password-bob", {{"X-Forwarded-For", "192.0.2.7"}}).status, 429);
    start({"--sign-in-rate", "1", "--trusted-proxy", "127.0.0.1"});
    EXPECT_EQ(sign_in("bob", "password-bob", {{"X-Forwarded-For", "192.0.2.7"}}).status, 200);
    EXPECT_EQ(sign_in("bob", "password-bob", {{"X-Forwarded-For", "192.0.2.7"}}).status, 429);
    EXPECT_EQ(sign_in("bob", "password-bob", {{"X-Forwarded-For", "10.0.0.1, 192.0.2.8"}}).status, 200);
}

TEST_F(Load, LargeInboxesGoOutInBoundedPagesAndBatches) {
    constexpr std::int64_t kPage = 256 * 1024;
    constexpr std::int64_t kBatch = 128 * 1024;
    start({"--inbox-page-bytes", std::to_string(kPage), "--socket-batch-bytes", std::to_string(kBatch),
           "--max-message-bytes", "100000", "--stats-route"});
    Person alice = member("alice");
    Person bob = member("bob");
    Chat chat = create_chat(alice, {bob.user_id}, "big");
    ASSERT_EQ(commit_pending(alice, chat), 200);
    constexpr int kMessages = 40;
    std::size_t largest = 0;
    for (int i = 0; i < kMessages; ++i) largest = std::max(largest, send(alice, chat, std::string(60000, 'a' + i % 26)).size());

    // Pages: under the cap, unless one entry alone is larger.
    std::int64_t after = 0;
    int application = 0;
    for (bool more = true; more;) {
        auto r = bob.api->get("/api/inbox?after=" + std::to_string(after) + "&limit=500");
        ASSERT_EQ(r.status, 200);
        const json page = r.j();
        std::int64_t bytes = 0;
        for (const auto& e : page.at("entries")) {
            bytes += static_cast<std::int64_t>(unb64(e.at("message")).size());
            application += e.at("kind") == "application";
        }
        EXPECT_TRUE(bytes <= kPage || page.at("entries").size() == 1) << bytes;
        more = page.at("more");
        after = page.at("cursor");
    }
    EXPECT_EQ(application, kMessages);

    // A socket that does not read: what the instance holds for it stays
    // within one batch (plus the entry that crosses the cap).
    Socket lazy(port(), 4096);
    ASSERT_TRUE(lazy.open());
    lazy.send_json({{"type", "auth"}, {"token", bob.api->token}, {"cursor", 0}});
    std::int64_t most = 0;
    for (int i = 0; i < 40; ++i) {
        const json s = anonymous().get("/api/debug/stats").j();
        most = std::max<std::int64_t>(most, s.at("queued_socket_bytes").get<std::int64_t>());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(most, 0);
    EXPECT_LE(most, kBatch + 2 * static_cast<std::int64_t>(largest));
    // Once it reads, everything arrives, in order.
    std::int64_t last = 0;
    int got = 0;
    while (auto f = lazy.next(30s)) {
        if (f->at("type") != "entry") continue;
        const std::int64_t seq = f->at("entry").at("seq");
        EXPECT_GT(seq, last);
        last = seq;
        got += f->at("entry").at("kind") == "application";
        if (got == kMessages) break;
    }
    EXPECT_EQ(got, kMessages);
    // One application message may not be larger than its own cap.
    send(alice, chat, std::string(150000, 'z'), 413);
}

TEST_F(Load, AccountsStayWithinTheirQuotas) {
    start({"--max-devices", "2", "--max-sessions", "3", "--max-stored-bytes", "100"});
    Person alice = member("alice");  // session and device 1
    auto session = [&] {
        auto api = std::make_unique<Api>(port());
        auto r = api->post("/api/sessions", {{"username", "alice"}, {"password", "password-alice"}});
        api->token = r.j().value("token", "");
        return std::make_pair(r.status, std::move(api));
    };
    auto [s2, second] = session();
    ASSERT_EQ(s2, 200);
    EXPECT_EQ(second->post("/api/devices", {{"name", "two"}}).status, 201);
    auto [s3, third] = session();
    ASSERT_EQ(s3, 200);
    EXPECT_EQ(third->post("/api/devices", {{"name", "three"}}).status, 429);
    EXPECT_EQ(session().first, 429);  // a fourth session
    auto upload = [&](std::size_t size) {
        httplib::MultipartFormDataItems items{{"file", std::string(size, 'x'), "f", "application/octet-stream"}};
        auto r = alice.api->http().Post("/api/files", {{"Authorization", "Bearer " + alice.api->token}}, items);
        return r ? r->status : -1;
    };
    EXPECT_EQ(upload(60), 201);
    EXPECT_EQ(upload(60), 413);
    EXPECT_EQ(upload(40), 201);
    // Ending a session makes room for another.
    EXPECT_EQ(third->del("/api/sessions/current").status, 204);
    EXPECT_EQ(session().first, 200);
}

TEST_F(Load, ANewerSocketReplacesTheDevicesOlderOne) {
    Person alice = member("alice");
    Socket first(port());
    ASSERT_TRUE(first.open());
    first.send_json({{"type", "auth"}, {"token", alice.api->token}});
    ASSERT_TRUE(first.next());  // ready
    Socket second(port());
    ASSERT_TRUE(second.open());
    second.send_json({{"type", "auth"}, {"token", alice.api->token}});
    ASSERT_TRUE(second.next());
    int code = 0;
    EXPECT_FALSE(first.next(10s, &code));
    EXPECT_EQ(code, 4409);
    second.send_json({{"type", "ping"}});
    auto pong = second.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->at("type"), "pong");
}

}  // namespace
}  // namespace tv::instance::testing
