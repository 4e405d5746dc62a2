// Media, vault files and diagnostics over real HTTP: streamed uploads, the
// size limit, signed URLs, and bodies that are cut off or malformed.
#include <filesystem>

#include "fixture.hpp"
#include "raw_http.hpp"

namespace tv::instance::testing {
namespace {

namespace fs = std::filesystem;

// Builds a body with one part. The line break before the closing boundary belongs to the
// delimiter, not to the content, so `content` comes out of a reader byte for byte.
std::string multipart(const std::string& boundary, const std::string& content, const std::string& name = "file",
                      const std::string& filename = "upload.tvm") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Writes the request by hand, so a test controls the exact content type and body. Content-Length
// is taken from the body as given: a shortened multipart body still makes a complete HTTP request.
// Connection: close asks the server to hang up after its answer, which ends the read on the raw
// connection.
std::string upload_request(int port, const std::string& path, const std::string& token, const std::string& type,
                           const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Media : public InstanceTest {
protected:
    // Lets httplib build the multipart body under the field name file. When no response arrives,
    // the status is -1 and the body holds the transport error, so a status check fails with a
    // reason instead of touching an empty result.
    Answer upload(Api& api, const std::string& path, const std::string& content, const std::string& filename = "x.bin") {
        httplib::MultipartFormDataItems items{{"file", content, filename, "application/octet-stream"}};
        httplib::Headers h{{"Authorization", "Bearer " + api.token}};
        auto r = api.http().Post(path, h, items);
        if (!r) return Answer{-1, httplib::to_string(r.error())};
        return Answer{r->status, r->body};
    }
    // Lists what is on disk under the instance's data folder, in no particular order. The folder
    // must exist, since directory_iterator throws on a missing one.
    std::vector<std::string> names_in(const std::string& sub) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir_.path() / "data" / sub)) out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(Media, UploadDownloadByIdAndBySignedUrl) {
    Person alice = account("alice");
    Person bob = account("bob");
    // 3 MiB plus 17 bytes is 3145745, so the content does not end on a round block size. The bytes
    // below repeat only every 251 positions, so a lost or swapped power-of-two block changes the
    // content.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    auto up = upload(*alice.api, "/api/media/", content);
    ASSERT_EQ(up.status, 201) << up.body;
    const json u = up.j();
    const std::string id = u.at("id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(u.at("byte_size"), content.size());
    EXPECT_EQ(u.at("mime_type"), "application/octet-stream");
    const std::string base = "http://127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(u.at("internal_url"), base + "/api/media/" + id);
    // Any signed-in user may fetch it by id.
    auto by_id = bob.api->get("/api/media/" + id);
    ASSERT_EQ(by_id.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB.
    EXPECT_TRUE(by_id.body == content);
    // The signed URL needs no token.
    const std::string signed_url = u.at("signed_url");
    // rfind with position 0 is a prefix test. The substr below relies on it: cutting off base
    // leaves the path and query.
    ASSERT_EQ(signed_url.rfind(base, 0), 0u);
    Api anon = anonymous();
    auto by_url = anon.get(signed_url.substr(base.size()));
    ASSERT_EQ(by_url.status, 200);
    EXPECT_TRUE(by_url.body == content);
    // No token and no signature: 401.
    EXPECT_EQ(anon.get("/api/media/" + id).status, 401);
    // Tampered: another id, another expiry, another signature.
    const auto q = signed_url.find('?');
    // Keeps the question mark, so the query can be appended straight to a path.
    const std::string query = signed_url.substr(q);
    std::string other_id = id;
    // Swaps one character and keeps the length at 32, so the id still looks well formed and only
    // the signature check can object.
    other_id[0] = other_id[0] == '0' ? '1' : '0';
    EXPECT_EQ(anon.get("/api/media/" + other_id + query).status, 403);
    // Adding 8, the length of "expires=", lands on the first digit of the expiry.
    const auto exp_at = query.find("expires=") + 8;
    std::string later = query;
    // Raising the leading digit moves the expiry far ahead, as from 17... to 27...; a leading 9
    // drops to 8 to stay a digit. Either way the old signature must no longer fit.
    later[exp_at] = later[exp_at] == '9' ? '8' : static_cast<char>(later[exp_at] + 1);
    EXPECT_EQ(anon.get("/api/media/" + id + later).status, 403);
    std::string bad_sig = query;
    // This takes the signature to be the last thing in the query, so its final character is the
    // one changed.
    bad_sig.back() = bad_sig.back() == '0' ? '1' : '0';
    EXPECT_EQ(anon.get("/api/media/" + id + bad_sig).status, 403);
    // Only the uploader may delete it.
    EXPECT_EQ(bob.api->del("/api/media/" + id).status, 404);
    // Bob got 404 although he can read the file, and his attempt must have left it in place,
    // because Alice's delete still succeeds.
    EXPECT_EQ(alice.api->del("/api/media/" + id).status, 204);
    EXPECT_EQ(bob.api->get("/api/media/" + id).status, 404);
    // Deleting has to remove the stored file as well as the record that made the id resolve.
    EXPECT_TRUE(names_in("media").empty());
}

TEST_F(Media, ASignedUrlStopsWorkingWhenItExpires) {
    // Stops the instance that is already running, so the test can start one whose signed URLs last
    // a single second.
    server_->kill9();
    server_.reset();
    start({"--signed-url-seconds", "1"});
    Person alice = account("alice");
    auto up = upload(*alice.api, "/api/media/", "bytes");
    ASSERT_EQ(up.status, 201);
    const std::string url = up.j().at("signed_url");
    const std::string path = url.substr(url.find("/api/"));
    Api anon = anonymous();
    // Wait (bounded) until the second has passed, then it is refused.
    int status = 200;
    // At most 60 tries with 100 ms between them, so about six seconds plus request time. Any
    // status other than 200 ends the loop, so a wrong refusal such as 404 shows up in the check
    // below.
    for (int i = 0; i < 60 && status == 200; ++i) {
        status = anon.get(path).status;
        if (status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 403);
    // A tampered URL also gets 403, so the error text is what shows that expiry was the reason.
    EXPECT_EQ(anon.get(path).j().at("error"), "signed URL expired");
}

TEST_F(Media, UploadsAboveTheLimitGet413AndLeaveNothing) {
    server_->kill9();
    server_.reset();
    start({"--max-upload", "1M"});
    Person alice = account("alice");
    // Exactly 1048576 bytes of file content is still accepted, although the multipart framing
    // makes the request larger than that. The next upload is one byte over and is refused.
    auto ok = upload(*alice.api, "/api/media", std::string(1024 * 1024, 'a'));
    EXPECT_EQ(ok.status, 201) << ok.body;
    auto big = upload(*alice.api, "/api/media/", std::string(1024 * 1024 + 1, 'a'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.j().at("error"), "upload larger than 1048576 bytes");
    // Announced too big to a client that waits for "100 Continue" (as curl
    // does for large bodies): refused before a byte of the body is sent.
    RawConnection raw(port());
    ASSERT_TRUE(raw.ok());
    // Sends headers only and never a body, so the refusal can rest on nothing but the announced
    // length.
    raw.send("POST /api/media/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + alice.api->token +
             "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000\r\n"
             "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(RawConnection::status_of(raw.read_all()), 413);
    // The one file left is the upload of exactly 1 MiB. An empty tmp shows that the oversized
    // upload left no partial file behind.
    EXPECT_EQ(names_in("media").size(), 1u);
    EXPECT_TRUE(names_in("tmp").empty());
}

TEST_F(Media, MalformedUploadsAreRefusedWithOneLineAndTheServerKeepsServing) {
    Person alice = account("alice");
    const std::string good = multipart("BOUND", "content");
    struct Case {
        std::string type;
        std::string body;
        int status;
        std::string error;
    };
    // The body ends with a 13-byte delimiter (line break, --BOUND--, line break). Cutting 12 bytes
    // leaves the content and a lone carriage return, so no closing boundary is seen. Announcing
    // OTHER gives the same error, because that boundary never appears in the body.
    const Case cases[] = {
        {"multipart/form-data; boundary=BOUND", good.substr(0, good.size() - 12), 400,
         "multipart body cut off before its closing boundary"},
        {"multipart/form-data; boundary=OTHER", good, 400, "multipart body cut off before its closing boundary"},
        {"multipart/form-data; boundary=BOUND", multipart("BOUND", "x", "other"), 400, "no part named file"},
        {"multipart/form-data", good, 400, "multipart/form-data without a boundary"},
        {"application/json", good, 400, "content type is not multipart/form-data"},
        {"multipart/form-data; boundary=BOUND", "--BOUND\r\nno-colon-here\r\n\r\nx\r\n--BOUND--\r\n", 400,
         "malformed multipart part header"},
    };
    for (const auto& k : cases) {
        RawConnection raw(port());
        ASSERT_TRUE(raw.ok());
        // A fresh raw connection for each case, as the request asks for the connection to be
        // closed, and httplib's own form encoding would not produce these bodies.
        raw.send(upload_request(port(), "/api/media/", alice.api->token, k.type, k.body));
        const std::string response = raw.read_all();
        EXPECT_EQ(RawConnection::status_of(response), k.status) << k.type;
        EXPECT_EQ(json::parse(RawConnection::body_of(response), nullptr, false).value("error", ""), k.error);
    }
    EXPECT_TRUE(names_in("media").empty());
    EXPECT_TRUE(names_in("tmp").empty());
    EXPECT_EQ(alice.api->get("/api/health").status, 200);
}

TEST_F(Media, PathTricksInIdsNameNothing) {
    Person alice = account("alice");
    // %2F stands for a slash and %2e for a dot, so these try to climb out of the folder after
    // decoding. The last two have an id of the right length, but in upper case or followed by
    // another path segment.
    for (const char* path : {"/api/media/..%2F..%2Finstance.db", "/api/media/../instance.db",
                             "/api/media/%2e%2e", "/api/files/..%2Furl-secret", "/api/media/0123456789ABCDEF0123456789ABCDEF",
                             "/api/media/0123456789abcdef0123456789abcdef/x"}) {
        auto r = alice.api->get(path);
        EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " " << r.status;
        // A SQLite database file starts with the word SQLite, so its absence shows that
        // instance.db was not served.
        EXPECT_EQ(r.body.find("SQLite"), std::string::npos);
    }
    EXPECT_EQ(alice.api->get("/api/health").status, 200);
}

TEST_F(Media, TheVaultKeepsEachUsersFilesToThemselves) {
    Person alice = account("alice");
    Person bob = account("bob");
    // The name as a browser may send it: a path, and a quote escaped.
    RawConnection raw(port());
    ASSERT_TRUE(raw.ok());
    raw.send(upload_request(port(), "/api/files/", alice.api->token, "multipart/form-data; boundary=XX",
                            "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../Report \\\"Q3\\\".pdf\"\r\n"
                            "Content-Type: application/pdf\r\n\r\nreport body\r\n--XX--\r\n"));
    const std::string response = raw.read_all();
    ASSERT_EQ(RawConnection::status_of(response), 201) << response;
    const json up = json::parse(RawConnection::body_of(response));
    const std::string id = up.at("id");
    EXPECT_EQ(up.at("mime_type"), "application/pdf");
    // The directories are dropped and the escaped quotes are restored: ../../Report \"Q3\".pdf is
    // stored as Report "Q3".pdf.
    EXPECT_EQ(up.at("name"), "Report \"Q3\".pdf");
    auto list = alice.api->get("/api/files").j().at("files");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("url"), "http://127.0.0.1:" + std::to_string(port()) + "/api/files/" + id);
    // Uses the httplib client directly because the response headers are checked too.
    auto got = alice.api->http().Get("/api/files/" + id, {{"Authorization", "Bearer " + alice.api->token}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "report body");
    // The quotes in the stored name become underscores here, since a bare quote would end the
    // quoted filename early.
    EXPECT_EQ(got->get_header_value("Content-Disposition"), "attachment; filename=\"Report _Q3_.pdf\"");
    // Unlike media, a vault file is hidden from other signed-in users even when they know its id.
    EXPECT_EQ(bob.api->get("/api/files/" + id).status, 404);
    EXPECT_TRUE(bob.api->get("/api/files").j().at("files").empty());
    EXPECT_EQ(alice.api->del("/api/files/" + id).status, 204);
    EXPECT_TRUE(alice.api->get("/api/files").j().at("files").empty());
}

TEST_F(Media, DiagnosticsAreStoredPerUserWithinALimit) {
    Person alice = account("alice");
    Person bob = account("bob");
    const json body = {{"app_version", "desktop-1.0.2"},
                       {"entries",
                        {{{"level", "error"}, {"message", "client js error: x"}, {"fields", {{"fatal", true}}}, {"ts", "2024-01-01T00:00:00Z"}},
                         {{"level", "warn"}, {"message", "w"}, {"fields", nullptr}, {"ts", "2024-01-01T00:00:01Z"}}}}};
    auto r = alice.api->post("/api/logs", body);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j().at("stored"), 2);
    auto mine = alice.api->get("/api/logs").j().at("entries");
    ASSERT_EQ(mine.size(), 2u);
    // The entry with the fatal field was sent first and comes back second, so the list runs newest
    // first.
    EXPECT_EQ(mine[1].at("fields").at("fatal"), true);
    EXPECT_EQ(mine[1].at("app_version"), "desktop-1.0.2");
    EXPECT_TRUE(bob.api->get("/api/logs").j().at("entries").empty());
    // Three bodies of the wrong shape get 400, while a message of 307200 bytes gets 413 for its
    // size.
    const std::pair<json, int> bad[] = {
        {{{"app_version", "x"}, {"entries", {{{"level", "fatal"}, {"message", "m"}}}}}, 400},
        {{{"app_version", "x"}, {"entries", "nope"}}, 400},
        {{{"entries", json::array()}}, 400},
        {{{"app_version", "x"}, {"entries", {{{"level", "info"}, {"message", std::string(300 * 1024, 'm')}}}}}, 413},
    };
    for (const auto& [b, status] : bad) EXPECT_EQ(alice.api->post("/api/logs", b).status, status);
}

TEST_F(Media, BadJsonBodiesGetOneLineReasonsAndHugeOnes413) {
    Person alice = member("alice");
    struct Case {
        std::string path;
        std::string raw;
        int status;
    };
    // Zw== is well-formed base64, so those two cases are refused for their member lists, whereas
    // *** fails on the group id itself. A conversation id that is not a number gives 404 rather
    // than 400. The sessions case repeats a key, which is refused instead of letting one value
    // win.
    const Case cases[] = {
        {"/api/conversations", "{not json", 400},
        {"/api/conversations", "[1,2]", 400},
        {"/api/conversations", R"({"group_id": 5, "member_user_ids": []})", 400},
        {"/api/conversations", R"({"group_id": "***", "member_user_ids": []})", 400},
        {"/api/conversations", R"({"group_id": "Zw==", "member_user_ids": ["a"]})", 400},
        {"/api/conversations", R"({"group_id": "Zw==", "member_user_ids": [99999]})", 400},
        {"/api/conversations/1/messages", R"({"message": "AAAA"})", 400},
        {"/api/conversations/abc/lease", R"({"epoch": 0})", 404},
        {"/api/inbox/ack", R"({"through": 1.5})", 400},
        {"/api/sessions", R"({"username": "alice", "password": "a", "username": "b"})", 400},
        {"/api/conversations", std::string(9 * 1024 * 1024, ' '), 413},
    };
    for (const auto& k : cases) {
        // The text goes in as the raw argument, with no JSON value, because several of these
        // bodies could not be built as one.
        auto r = alice.api->call("POST", k.path, std::nullopt, k.raw);
        EXPECT_EQ(r.status, k.status) << k.path << " " << k.raw.substr(0, 60) << " -> " << r.body;
        const json j = r.j();
        ASSERT_TRUE(j.is_object() && j.contains("error")) << r.body;
        EXPECT_EQ(j.at("error").get<std::string>().find('\n'), std::string::npos);
    }
    EXPECT_EQ(alice.api->get("/api/health").status, 200);
    // An unknown path gives 404, while a known path with the wrong method gives 405.
    EXPECT_EQ(alice.api->get("/api/nowhere").status, 404);
    EXPECT_EQ(alice.api->call("DELETE", "/api/health").status, 405);
}

TEST_F(Media, CorsAnswersThePagesOriginAndConfiguredOnesOnly) {
    server_->kill9();
    server_.reset();
    start({"--allow-origin", "https://web.example"});
    // Joins the two headers with a bar so one comparison covers both. A missing header reads as
    // empty, so a refused origin yields just the bar.
    auto preflight = [&](const std::string& origin) {
        httplib::Client c("127.0.0.1", port());
        auto r = c.Options("/api/me", {{"Origin", origin},
                                       {"Access-Control-Request-Method", "GET"},
                                       {"Access-Control-Request-Headers", "authorization"}});
        // An ASSERT cannot be used in a lambda that returns a value, so a failed request is
        // recorded here and then returned as -1.
        EXPECT_TRUE(r);
        return r ? std::make_pair(r->status, r->get_header_value("Access-Control-Allow-Origin") + "|" +
                                                 r->get_header_value("Access-Control-Allow-Headers"))
                 : std::make_pair(-1, std::string());
    };
    EXPECT_EQ(preflight("tessivane-app://app"), std::make_pair(204, std::string("tessivane-app://app|Authorization, Content-Type")));
    EXPECT_EQ(preflight("https://web.example"), std::make_pair(204, std::string("https://web.example|Authorization, Content-Type")));
    // The preflight still answers 204; leaving out the allow headers is what makes a browser block
    // the page.
    EXPECT_EQ(preflight("https://evil.example"), std::make_pair(204, std::string("|")));
    httplib::Client c("127.0.0.1", port());
    // The real response needs the header too, or the browser would keep it from the page even
    // after a good preflight.
    auto health = c.Get("/api/health", {{"Origin", "tessivane-app://app"}});
    ASSERT_TRUE(health);
    EXPECT_EQ(health->get_header_value("Access-Control-Allow-Origin"), "tessivane-app://app");
}

TEST_F(Media, StartupRefusesARemoteAddressWithoutTheFlagAndTls) {
    const std::string data = (dir_.path() / "other").string();
    auto [status, out] = InstanceProcess::run_to_exit({"--listen", "0.0.0.0:0", "--data", data});
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("only loopback unless --allow-remote is given"), std::string::npos) << out;
    // With the flag given, startup passes the first check and stops at the next one, for TLS.
    std::tie(status, out) = InstanceProcess::run_to_exit({"--listen", "0.0.0.0:0", "--allow-remote", "--data", data});
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("without --tls-cert and --tls-key"), std::string::npos) << out;
}

}  // namespace
}  // namespace tv::instance::testing
