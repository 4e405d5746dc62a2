// Crash safety: the server killed with SIGKILL in the middle of a burst of
// messages and of a large upload. After a restart every acknowledged message
// is in the inbox exactly once, no half upload is visible, and the database
// serves as before.

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "chat_helpers.hpp"
#include "raw_http.hpp"

namespace tv::instance::testing {
namespace {

namespace fs = std::filesystem;

class Crash : public ChatTest {};

TEST_F(Crash, EveryAcknowledgedMessageSurvivesAKillExactlyOnce) {
    Person alice = member("alice");
    Person bob = member("bob");
    Chat c = create_chat(alice, {bob.user_id}, "group-crash");
    ASSERT_EQ(commit_pending(alice, c), 200);
    receive(bob, c);
    // One real ciphertext, posted again and again: the server reads only
    // its header, so each post is a message of its own.
    const std::string ct = alice.mls->encrypt(c.group, b64("burst"));
    const std::string path = "/api/conversations/" + std::to_string(c.id) + "/messages";
    std::vector<std::int64_t> acked;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        Api api(port());
        api.token = alice.api->token;
        for (int i = 0; i < 100000 && !stop; ++i) {
            auto r = api.post(path, {{"message", ct}});
            if (r.status != 201) break;  // the server is gone
            acked.push_back(r.j().at("message_id"));
        }
    });
    // Let some go through, then kill mid-burst.
    for (int i = 0; i < 200 && acked.size() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server_->kill9();
    stop = true;
    poster.join();
    ASSERT_GE(acked.size(), 50u);

    start();  // on a new port
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
    Api bob_api(port());
    bob_api.token = bob.api->token;
    std::map<std::int64_t, int> seen;
    std::int64_t cursor = bob.cursor;
    while (true) {
        auto page = bob_api.get("/api/inbox?after=" + std::to_string(cursor) + "&limit=500").j();
        for (auto& e : page.at("entries")) ++seen[e.at("message_id").get<std::int64_t>()];
        cursor = page.at("cursor");
        if (!page.at("more")) break;
    }
    for (auto id : acked) EXPECT_EQ(seen[id], 1) << "message " << id;
    for (auto& [id, n] : seen) EXPECT_EQ(n, 1) << "message " << id << " twice";
    // At most the one post in flight at the kill went through unacknowledged.
    EXPECT_LE(seen.size(), acked.size() + 1);
    // The first of them still decrypts.
    auto first = bob_api.get("/api/inbox?after=" + std::to_string(bob.cursor) + "&limit=1").j().at("entries");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(unb64(bob.mls->process(c.group, first[0].at("message")).value("plaintext", "")), "burst");
    // The database checks out.
    if (!db().postgresql()) EXPECT_EQ(db().rows("PRAGMA integrity_check").at(0).at(0), "ok");
}

TEST_F(Crash, AKilledLargeUploadLeavesNoTrace) {
    Person alice = account("alice");
    RawConnection raw(port());
    ASSERT_TRUE(raw.ok());
    raw.send("POST /api/media/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + alice.api->token +
             "\r\nContent-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n");
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return std::string(size) + data + "\r\n";
    };
    raw.send(chunk("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n"));
    const std::string block(1024 * 1024, 'z');
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(raw.send(chunk(block)));
    // The upload is under way: its temporary file is there and growing.
    const fs::path tmp = dir_.path() / "data" / "tmp";
    bool partial = false;
    for (int i = 0; i < 100 && !partial; ++i) {
        for (auto& e : fs::directory_iterator(tmp)) partial = partial || fs::file_size(e.path()) > 0;
        if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(partial);
    server_->kill9();
    start();
    if (db().postgresql()) {
        // A folder shared with other processes keeps the temporary file
        // (it could be another process's live upload) until it ages out;
        // it is never where downloads look.
        for (auto& e : fs::directory_iterator(tmp)) EXPECT_EQ(e.path().extension(), ".part");
    } else {
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() / "data" / "media"));
    EXPECT_EQ(db().number("SELECT COUNT(*) FROM media"), 0);
    // And uploads work again.
    Api again(port());
    httplib::MultipartFormDataItems items{{"file", "small", "s", "application/octet-stream"}};
    auto r = again.http().Post("/api/media/", {{"Authorization", "Bearer " + alice.api->token}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
}

}  // namespace
}  // namespace tv::instance::testing
