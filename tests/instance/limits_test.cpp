// The instance under load and abuse, over real sockets: connections the
// client closes or never finishes, a low descriptor limit, bursts of
// sign-ins, large inboxes and sockets that never read, file names that are
// not clean text, and requests another site's page could make.
#include <dirent.h>
#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "chat_helpers.hpp"
#include "raw_http.hpp"

namespace tv::instance::testing {
namespace {

using namespace std::chrono_literals;

// Puts a real instance under strain from outside and checks that it answers properly, lets go of
// what it held and goes on serving. Raw connections send bytes that an HTTP client would not
// produce, and the instance's open descriptors are counted through /proc, which works because it
// is a separate process. Tests that need short timeouts or a low limit start the instance again
// with other arguments, and must take the port after that. Many end with a health request, which
// shows that the instance outlived the test.
std::size_t open_fds(pid_t pid) {
    std::size_t n = 0;
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    // Zero stands for a process whose folder can't be opened, such as one that has gone; a caller
    // has to rule it out before using the count as a baseline.
    if (d == nullptr) return 0;
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

// Polls `done` until it holds or `limit` passes.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One more look after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
}

// HTTP/1.1 keeps a connection open unless told otherwise, so keeping it alive needs no header and
// closing it does.
std::string health_request(bool keep_alive = true) {
    return std::string("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
           (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
}

class Limits : public ChatTest {
protected:
    json stats() { return anonymous().get("/api/debug/stats").j(); }
};

TEST_F(Limits, VaultFileNamesAreStoredAsValidText) {
    Person alice = account("alice");
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, 400 bytes
    // Bytes that don't form a character become U+FFFD (EF BF BD), one for each byte: the cut-off
    // E5 A0 gives two. The long name has 200 characters of two bytes; 127 of them fill 254 bytes,
    // and the 128th would need bytes 255 and 256, so it is left out whole.
    struct Case {
        std::string sent;
        std::string stored;
    } cases[] = {
        {"x\xFFy", "x\xEF\xBF\xBDy"},                        // a byte that is no character
        {accents, accents.substr(0, 254)},                  // cut between characters, not at byte 255
        {"\xE5\xA0\xB1\xE5\x91\x8A.pdf", "\xE5\xA0\xB1\xE5\x91\x8A.pdf"},  // CJK, kept
        {"a\xE5\xA0", "a\xEF\xBF\xBD\xEF\xBF\xBD"},          // a character cut off at the end
    };
    for (const auto& c : cases) {
        httplib::MultipartFormDataItems items{{"file", "content", c.sent, "text/plain"}};
        auto r = alice.api->http().Post("/api/files", {{"Authorization", "Bearer " + alice.api->token}}, items);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 201) << r->body;
        const std::string id = json::parse(r->body).value("id", "");
        auto list = alice.api->get("/api/files");
        ASSERT_EQ(list.status, 200) << list.body;
        // Stays when the new id is not in the list, so the comparison fails with a readable value.
        std::string stored = "<missing>";
        const json listed = list.j();
        for (const auto& f : listed.at("files")) {
            if (f.at("id") == id) stored = f.at("name");
        }
        EXPECT_EQ(stored, c.stored);
    }
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Limits, ConnectionsTheClientClosedAreReleased) {
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
    const pid_t pid = server_->pid();
    std::this_thread::sleep_for(1s);  // let that connection go first
    // The baseline is taken after a first request, so descriptors that the instance opens once
    // when it begins serving are not mistaken for leaked ones.
    const std::size_t before = open_fds(pid);
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 300; ++i) {
        RawConnection c(port());
        ASSERT_TRUE(c.ok());
        c.send(health_request());
        ASSERT_EQ(RawConnection::status_of(c.read_all()), 200);
    }  // each closed here, the connection kept alive on the server's side
    // The instance notices a closed peer in its own time, so the count is polled. Connections that
    // were not released would leave it up to 300 above the baseline.
    EXPECT_TRUE(eventually([&] { return open_fds(pid) <= before; })) << open_fds(pid) << " > " << before;
}

TEST_F(Limits, UnfinishedRequestsAreClosedInTime) {
    start({"--header-timeout", "1", "--body-timeout", "1"});
    // Three points at which a client can fall silent: inside the head, after a complete and
    // answered request, and inside a body that promises 1000 bytes and brings 12.
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"half a request head", "GET /api/health HTTP/1.1\r\nHost: 127.0"},
        {"an idle keep-alive connection", health_request()},
        {"part of a body without a token",
         "POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 1000\r\n\r\n{\"username\":"},
    };
    for (const auto& c : cases) {
        RawConnection raw(port());
        ASSERT_TRUE(raw.ok());
        raw.send(c.sent);
        std::string got;
        while (!raw.peer_closed()) {
            const std::string more = raw.read_all(120s);
            // An empty read with the peer still connected means the wait ran out; leaving here
            // lets the check below fail instead of looping on. Data that did arrive, such as the
            // answer to the keep-alive case, leads to another read that waits for the close.
            if (more.empty() && !raw.peer_closed()) break;
            got += more;
        }
        EXPECT_TRUE(raw.peer_closed()) << c.what;
    }
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Limits, RequestsTheHttpLayerCannotReadAreAnsweredInJson) {
    const std::string cases[] = {
        "NOT A REQUEST\r\n\r\n",
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: bogus\r\n\r\n",
        "GET /api/health HTTP/7.0\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/health HTTP/1.1\r\n\r\n",                        // no Host
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1/x\r\n\r\n",  // a Host with a path
    };
    for (const auto& c : cases) {
        RawConnection raw(port());
        raw.send(c);
        const std::string answer = raw.read_all();
        EXPECT_GE(RawConnection::status_of(answer), 400) << c.substr(0, 80) << ": " << answer;
        // Parsing without exceptions turns a body that is not JSON into a value that is no object,
        // so the check below reports it together with the answer.
        const json j = json::parse(RawConnection::body_of(answer), nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("error")) << answer;
    }
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Limits, ABadContentLengthIsAnsweredAndItsConnectionClosed) {
    // Negative, too large for 64 bits, a list, and hexadecimal: none is a plain decimal length,
    // and each must give 400 instead of being read up to the first odd character.
    const std::string lengths[] = {"-5", "-1", "99999999999999999999", "5, 6", "0x10"};
    for (const auto& length : lengths) {
        RawConnection raw(port());
        ASSERT_TRUE(raw.ok());
        raw.send("POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: " + length + "\r\n\r\n{}");
        const std::string answer = raw.read_all();
        EXPECT_EQ(RawConnection::status_of(answer), 400) << length << ": " << answer;
        const json j = json::parse(RawConnection::body_of(answer), nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("error")) << length << ": " << answer;
        // Without a valid length nobody can tell where the body ends and the next request begins,
        // so the connection can't be used again and has to be closed after the answer.
        if (!raw.peer_closed()) raw.read_all(30s);
        EXPECT_TRUE(raw.peer_closed()) << length;
    }
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Limits, NumbersInTheQueryAreWholeNumbersOrRefused) {
    Person alice = account("alice");
    ASSERT_EQ(alice.api->post("/api/devices", {{"name", "laptop"}}).status, 201);
    // Trailing letters, an empty value, a leading space (%20), a sign and an exponent are all
    // refused, not cut down to the digits they contain. Zero is refused as a `limit` but accepted
    // as `after`, as the last request shows.
    const std::string cases[] = {
        "/api/logs?limit=5abc", "/api/logs?limit=", "/api/logs?limit=%205", "/api/logs?limit=0",
        "/api/inbox?limit=5abc", "/api/inbox?after=1x", "/api/inbox?after=-1", "/api/inbox?limit=1e2",
    };
    for (const auto& path : cases) {
        auto r = alice.api->get(path);
        EXPECT_EQ(r.status, 400) << path << ": " << r.body;
        EXPECT_TRUE(r.j().contains("error")) << path;
    }
    EXPECT_EQ(alice.api->get("/api/logs?limit=5").status, 200);
    EXPECT_EQ(alice.api->get("/api/inbox?after=0&limit=5").status, 200);
}

TEST_F(Limits, ALowDescriptorLimitIsSurvived) {
    // prlimit sets both the soft and the hard limit to 256, so the instance can't raise it again,
    // and then runs the program in its own process. The `--` keeps the instance's arguments from
    // being read as prlimit's.
    start({"--header-timeout", "2"}, {"/usr/bin/prlimit", "--nofile=256:256", "--"});
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < 300; ++i) {
        conns.push_back(std::make_unique<RawConnection>(port()));
        // Connecting can succeed before the instance accepts, because the system completes the
        // handshake for connections waiting in the listen queue.
        ASSERT_TRUE(conns.back()->ok()) << i;
        conns.back()->send(health_request());
    }
    // More than the limit allows at once: every one is answered in turn.
    int answered = 0;
    // The connections are held until the loop ends, 300 against a limit of 256, so the later ones
    // depend on the instance giving up earlier ones that sit idle.
    for (auto& c : conns) answered += RawConnection::status_of(c->read_all(60s)) == 200;
    EXPECT_EQ(answered, 300);
    conns.clear();
    EXPECT_EQ(anonymous().get("/api/health").status, 200);
}

TEST_F(Limits, RequestsAnotherSiteCouldMakeAreRefused) {
    const std::string body = R"({"username":"mallory","password":"password-mallory"})";
    // The body is valid and the same each time, so the status depends on the Host and Content-Type
    // alone.
    auto post = [&](const std::string& host, const std::string& type) {
        RawConnection raw(port());
        raw.send("POST /api/accounts HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + type +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const std::string answer = raw.read_all();
        const json j = json::parse(RawConnection::body_of(answer), nullptr, false);
        const int status = RawConnection::status_of(answer);
        if (status >= 400) {
            EXPECT_TRUE(j.is_object() && j.contains("error")) << answer;
        }
        return status;
    };
    const std::string here = "127.0.0.1:" + std::to_string(port());
    // A page may send the first two types to another origin without the browser asking first, so
    // they are refused although the body is good JSON. A page whose own name was made to resolve
    // to this machine still sends that name as Host, which gives 421. The last name begins with
    // the right address and shows that the whole host is compared, not its beginning.
    struct Case {
        std::string host;
        std::string type;
        int status;
    } cases[] = {
        {here, "text/plain", 415},
        {here, "application/x-www-form-urlencoded", 415},
        {"evil.example:" + std::to_string(port()), "application/json", 421},  // a rebound name
        {"127.0.0.1.evil.example", "application/json", 421},
    };
    for (const auto& c : cases) EXPECT_EQ(post(c.host, c.type), c.status) << c.host << " " << c.type;
    // Nothing was registered; the same request done right is.
    EXPECT_EQ(post(here, "application/json; charset=utf-8"), 201);
}

}  // namespace
}  // namespace tv::instance::testing
