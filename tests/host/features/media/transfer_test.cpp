// Downloads and the upload against a fault server on 127.0.0.1: what a good
// answer leaves on disk, and what each kind of bad answer does (a status, a
// silent server, a slow but steady one, a redirect to another host, a body
// cut short). After every failure no ".part" file is left and the
// destination holds what it held before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "common/http/client.hpp"
#include "fault_server.hpp"
#include "host/features/media/pipeline/download.hpp"
#include "host/features/media/pipeline/upload.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::host::media_pipeline;
using tv::test::FaultAnswer;
using tv::test::FaultServer;
using tv::test::names_in;
using tv::test::slurp;
using tv::test::spit;

namespace {

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

DownloadOptions quick(std::chrono::milliseconds idle = 3s) {
    DownloadOptions o;
    o.idle = idle;
    return o;
}

class Transfers : public ::testing::Test {
protected:
    tv::test::TempDir dir;
    FaultServer server;
};

TEST_F(Transfers, DownloadStreamsTheBodyAndSendsTheTokenOnlyWhenThereIsOne) {
    const std::string body = pattern(3 << 20);
    server.on("/f", FaultAnswer::file(body));
    const fs::path out = dir.path() / "out.bin";
    ASSERT_TRUE(download_to(server.url("/f"), "tok123", out, quick()).has_value());
    EXPECT_EQ(slurp(out), body);
    ASSERT_TRUE(download_to(server.url("/f"), "", out, quick()).has_value());
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization").value_or("-"), "Bearer tok123");
    EXPECT_FALSE(seen[1].header("Authorization").has_value());
    // An empty body still makes a file.
    server.on("/empty", FaultAnswer::file(""));
    ASSERT_TRUE(download_to(server.url("/empty"), "", dir.path() / "empty", quick()).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "empty"));
    EXPECT_EQ(fs::file_size(dir.path() / "empty"), 0u);
}

TEST_F(Transfers, AStatusOutside2xxCreatesNoFile) {
    server.on("/gone", FaultAnswer::status_with(403, "signature expired"));
    server.on("/moved", FaultAnswer::status_with(304, ""));
    for (const char* path : {"/gone", "/moved", "/nothing-here"}) {
        const fs::path out = dir.path() / "out";
        auto st = download_to(server.url(path), "", out, quick());
        ASSERT_FALSE(st.has_value());
        const std::string status = path == std::string("/gone") ? "403" : path == std::string("/moved") ? "304" : "404";
        EXPECT_EQ(st.error().text(), "GET " + server.url(path) + ": status " + status);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Transfers, SilenceAfterTheHeadEndsWithTheIdleFailure) {
    server.on("/stall", FaultAnswer::silence(1000));
    spit(dir.path() / "keep.bin", "old content");
    auto st = download_atomic(server.url("/stall"), "", dir.path() / "keep.bin", quick(300ms));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "download: no data for 300ms");
    EXPECT_TRUE(st.error().is(tv::http::kIdle));
    EXPECT_EQ(slurp(dir.path() / "keep.bin"), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.bin"});
}

TEST_F(Transfers, NoAnswerAtAllEndsWithTheIdleFailureToo) {
    // A listener that accepts and never answers: connecting and waiting for
    // the head are covered by the same period.
    tv::test::RawServer mute([](tv::test::RawServer& s, int, const std::string&) {
        while (s.pause(200ms)) {
        }
    });
    auto st = download_to(mute.url("/x"), "", dir.path() / "x", quick(300ms));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "no data for 300ms");
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(Transfers, ASlowButSteadyTransferIsNotCut) {
    // Thirty pieces a tenth of a second apart: three seconds in all, twice
    // the idle period, but never a silence anywhere near it.
    const std::string body = pattern(30 * 50);
    server.on("/slow", FaultAnswer::trickle(body, 50, 100ms));
    auto st = download_atomic(server.url("/slow"), "", dir.path() / "slow.bin", quick(1500ms));
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(slurp(dir.path() / "slow.bin"), body);
}

TEST_F(Transfers, ARedirectToAnotherHostIsFollowedWithoutTheToken) {
    FaultServer other;
    other.on("/cdn/file", FaultAnswer::file("from the other host"));
    server.on("/file", FaultAnswer::redirect(other.url("/cdn/file")));
    auto st = download_atomic(server.url("/file"), "secret-token", dir.path() / "f", quick());
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(slurp(dir.path() / "f"), "from the other host");
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].header("Authorization").value_or("-"), "Bearer secret-token");
    ASSERT_EQ(other.seen().size(), 1u);
    EXPECT_FALSE(other.seen()[0].header("Authorization").has_value());
}

TEST_F(Transfers, ABodyCutShortLeavesNothingHalfWritten) {
    server.on("/cut", FaultAnswer::cut_short(pattern(200000)));
    spit(dir.path() / "report.pdf", "the user's old report");
    auto st = download_atomic(server.url("/cut"), "", dir.path() / "report.pdf", quick());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().text().starts_with("download: GET " + server.url("/cut") + ": ")) << st.error().text();
    EXPECT_EQ(slurp(dir.path() / "report.pdf"), "the user's old report");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});
    // download_to alone leaves its partial file for the caller.
    EXPECT_FALSE(download_to(server.url("/cut"), "", dir.path() / "partial", quick()).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "partial"));
}

TEST_F(Transfers, AnUnwritableDestinationFailsAndTheCancelledAppStopsADownload) {
    server.on("/f", FaultAnswer::file("x"));
    auto st = download_atomic(server.url("/f"), "", dir.path() / "no-such-folder" / "f", quick());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().text().starts_with("download: open ")) << st.error().text();

    server.on("/stall", FaultAnswer::silence(10));
    tv::CancelToken app;
    auto options = quick(30s);
    options.cancel = app.view();
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        app.cancel();
    });
    st = download_atomic(server.url("/stall"), "", dir.path() / "c", options);
    stopper.join();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().is(tv::http::kCanceled)) << st.error().text();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// Whatever stands under the ".part" name beside the destination (a link
// planted there to another file, a file left by a crash) is replaced, never
// written through, by both ways of saving into a folder the user chose.
TEST_F(Transfers, SavesNeverWriteThroughWhatStandsUnderThePartName) {
    const std::string body = pattern(100000);
    server.on("/f", FaultAnswer::file(body));
    spit(dir.path() / "source.bin", body);
    const struct {
        const char* what;
        std::function<tv::Status(const fs::path&)> save;
    } savers[] = {
        {"copy", [&](const fs::path& d) { return copy_file_atomic(dir.path() / "source.bin", d); }},
        {"download", [&](const fs::path& d) { return download_atomic(server.url("/f"), "", d, quick()); }},
    };
    const struct {
        const char* what;
        bool link;
    } planted[] = {{"a link to another file", true}, {"a stale part file", false}};
    for (const auto& saver : savers) {
        for (const auto& p : planted) {
            const fs::path folder = dir.path() / (std::string(saver.what) + (p.link ? "-link" : "-stale"));
            fs::create_directory(folder);
            const fs::path victim = dir.path() / (folder.filename().string() + "-victim");
            spit(victim, "not yours");
            if (p.link) {
                fs::create_symlink(victim, folder / "photo.jpg.part");
            } else {
                spit(folder / "photo.jpg.part", "half of an earlier save");
            }
            auto st = saver.save(folder / "photo.jpg");
            ASSERT_TRUE(st.has_value()) << saver.what << ", " << p.what << ": " << st.error().text();
            EXPECT_EQ(slurp(victim), "not yours") << saver.what << ", " << p.what;
            EXPECT_FALSE(fs::is_symlink(folder / "photo.jpg")) << saver.what << ", " << p.what;
            EXPECT_EQ(slurp(folder / "photo.jpg"), body) << saver.what << ", " << p.what;
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"photo.jpg"}) << saver.what << ", " << p.what;
        }
    }
}

TEST_F(Transfers, ABatchNamesFilesApartAndStopsAtTheFirstFailure) {
    server.on("/1", FaultAnswer::file("one"));
    server.on("/2", FaultAnswer::file("two"));
    server.on("/3", FaultAnswer::file("three"));
    spit(dir.path() / "notes.txt", "already here");
    const std::vector<DownloadEntry> good = {
        {server.url("/1"), "notes.txt"}, {server.url("/2"), "notes.txt"}, {server.url("/3"), "../\u202enotes.txt"}};
    auto saved = download_all_to(dir.path(), "t", good, quick());
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    const std::vector<fs::path> expected = {dir.path() / "notes (2).txt", dir.path() / "notes (3).txt",
                                            dir.path() / "notes (4).txt"};
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(slurp(dir.path() / "notes.txt"), "already here");
    EXPECT_EQ(slurp(dir.path() / "notes (3).txt"), "two");

    tv::test::TempDir second;
    const std::vector<DownloadEntry> five = {{server.url("/1"), "a.txt"},
                                             {server.url("/2"), "b.txt"},
                                             {server.url("/missing"), "Third \u00e9.txt"},
                                             {server.url("/3"), "d.txt"},
                                             {server.url("/1"), "e.txt"}};
    const auto before = server.seen().size();
    auto r = download_all_to(second.path(), "t", five, quick());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "Third \u00e9.txt: download: GET " + server.url("/missing") + ": status 404");
    EXPECT_EQ(names_in(second.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(server.seen().size(), before + 3);  // nothing fetched after the failure
}

class Upload : public Transfers {};

TEST_F(Upload, StreamsOneFilePartChunkedAndDecodesTheAnswer) {
    const std::string encrypted = pattern(300000);
    spit(dir.path() / "enc-abc.jpg", encrypted);
    server.on("/api/media/", FaultAnswer::status_with(
                                 201, R"({"id":"0a1b","byte_size":300000,"mime_type":"application/octet-stream",)"
                                      R"("signed_url":"http://x/api/media/0a1b?sig=1","internal_url":"u","extra":[1]})"));
    auto r = upload_media_file({}, server.url(""), "tok", dir.path() / "enc-abc.jpg");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->id, "0a1b");
    EXPECT_EQ(r->signed_url, "http://x/api/media/0a1b?sig=1");
    EXPECT_EQ(r->byte_size, 300000);

    const auto req = server.seen().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Authorization").value_or("-"), "Bearer tok");
    EXPECT_EQ(req.header("Transfer-Encoding").value_or("-"), "chunked");
    const auto type = req.header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    const std::string part_head = "--" + boundary +
                                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"enc-abc.jpg\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n";
    EXPECT_EQ(req.body, part_head + encrypted + "\r\n--" + boundary + "--\r\n");
}

TEST_F(Upload, FailuresNameTheBaseTheStatusAndTheWholeBody) {
    spit(dir.path() / "enc.bin", pattern(100000));
    const std::string base = server.url("");
    server.on("/api/media/", FaultAnswer::status_with(413, "{\"error\": \"upload larger than 10 bytes\"}"));
    auto r = upload_media_file({}, base, "", dir.path() / "enc.bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "POST " + base + "/api/media/: status 413: {\"error\": \"upload larger than 10 bytes\"}");
    EXPECT_FALSE(server.seen().at(0).header("Authorization").has_value());

    // A long error page is quoted by its first bytes only.
    const std::string page = "<html>" + std::string(3 << 20, 'e') + "</html>";
    server.on("/api/media/", FaultAnswer::status_with(502, page));
    auto long_page = upload_media_file({}, base, "", dir.path() / "enc.bin");
    ASSERT_FALSE(long_page.has_value());
    EXPECT_EQ(long_page.error().text(), "POST " + base + "/api/media/: status 502: " + page.substr(0, 200) + "...");

    const struct {
        std::string body;
        std::string error;
    } bad[] = {
        {R"({"id":"0a1b","padding":")" + std::string(1 << 20, 'p') + R"("})",
         "parse upload response: reply larger than 1048576 bytes"},
        {"not json", "parse upload response: "},
        {"[1]", "parse upload response: expected an object, got array"},
        {R"({"id": 7})", "parse upload response: key id: expected a string, got integer"},
        {R"({"signed_url": "u"})", "parse upload response: no media id"},
    };
    for (const auto& b : bad) {
        server.on("/api/media/", FaultAnswer::status_with(200, b.body));
        auto p = upload_media_file({}, base, "", dir.path() / "enc.bin");
        ASSERT_FALSE(p.has_value()) << b.body;
        EXPECT_TRUE(p.error().text().starts_with(b.error)) << p.error().text();
    }
    auto missing = upload_media_file({}, base, "", dir.path() / "missing.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text().starts_with("open ")) << missing.error().text();
}

}  // namespace
