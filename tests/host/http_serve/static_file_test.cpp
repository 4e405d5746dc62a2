// Serving a file from disk: byte ranges, multipart answers, 416, HEAD,
// conditional requests, content types, and streaming of a large file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/http_body.hpp"
#include "host/http_serve/byte_ranges.hpp"
#include "host/http_serve/http_date.hpp"
#include "host/http_serve/mime_type.hpp"
#include "host/http_serve/static_file.hpp"

namespace tv::host::http_serve {
namespace {

// Serves files from a temporary folder through serve_static_file and checks status, headers and
// body bytes. SetUp writes one 1000-byte file with known content and a fixed modification time, so
// ranges, lengths and dates can be stated exactly. Tests send requests through get and read bodies
// back with body_text, and TearDown removes the folder with whatever a test added. The closing
// test stands outside the fixture and passes a response body to write_body on a socket.
class StaticFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side apart. Tests within one process
        // reuse the path in turn and rely on TearDown to clear it.
        dir = std::filesystem::temp_directory_path() / ("tv-static-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Neighbouring bytes differ, so a range that is off by one shows up: offset 990 holds 'C',
        // because 990 % 26 is 2.
        for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
        write("clip", content);
        // A fixed modification time, so dates can be compared exactly.
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, (dir / "clip").c_str(), times, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before it is served.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // The fixed boundary text lets multipart bodies be compared byte for byte.
    AssetResponse get(std::map<std::string, std::string> headers, const std::string& method = "GET",
                      const std::string& name = "clip") {
        return serve_static_file({method, "/x", std::move(headers)}, dir / name, "BOUNDARY");
    }

    std::filesystem::path dir;
    std::string content;
    const std::time_t mtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
};

// One request and its expected answer; an empty range sends no Range header.
struct RangeCase {
    const char* range;
    int status;
    const char* content_range;
    std::size_t start, length;  // of the body within the file
};

TEST_F(StaticFile, SingleRangesAndWholeFile) {
    // "-5" counts from the end, so it starts at 1000 - 5 = 995, and a suffix longer than the file
    // is cut to the whole file but still answered with 206. An end beyond the file is cut to 999.
    // "0-99,0-999" adds up to 1100 bytes, more than the 1000 there are.
    const RangeCase cases[] = {
        {"", 200, "", 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=0-99,0-999", 200, "", 0, 1000},  // asks for more than the file: whole file
        {"bytes=2000-3000, 999-", 206, "bytes 999-999/1000", 999, 1},  // the unsatisfiable part is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        std::map<std::string, std::string> h;
        if (*c.range) h["range"] = c.range;
        auto r = get(h);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(tv::test::body_text(r), content.substr(c.start, c.length));
    }
}

TEST_F(StaticFile, UnsatisfiableAndMalformedRangesAre416) {
    // "1000-" starts one past the last byte, 999, and "-0" asks for no bytes. Malformed headers
    // get the same 416 and are not ignored in favour of the whole file.
    for (const char* range : {"bytes=1000-", "bytes=5000-6000", "bytes=-0", "bytes=9-3", "bytes=x-1", "items=0-1",
                              "bytes=0-1-2", "bytes="}) {
        SCOPED_TRACE(range);
        auto r = get({{"range", range}});
        EXPECT_EQ(r.status, 416);
        EXPECT_EQ(r.header("Content-Range"), "bytes */1000");
    }
}

TEST_F(StaticFile, SeveralRangesGiveAMultipartAnswer) {
    auto r = get({{"range", "bytes=0-9, 20-24"}, {"accept", "*/*"}});
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Type"), "multipart/byteranges; boundary=BOUNDARY");
    // Each part repeats the file's type and gives its own range. The type is plain text because
    // "clip" has no extension and its letters are sniffed.
    const std::string expected = "--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
                                 content.substr(0, 10) +
                                 "\r\n--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 20-24/1000\r\n\r\n" +
                                 content.substr(20, 5) + "\r\n--BOUNDARY--\r\n";
    auto body = tv::test::body_text(r);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));

    auto head = get({{"range", "bytes=0-9, 20-24"}}, "HEAD");
    EXPECT_EQ(head.status, 206);
    // HEAD announces the length of the whole multipart body, separators and part headers included,
    // and not just the 10 + 5 bytes of data.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(StaticFile, HeadConditionalAndIfRange) {
    const auto stamp = format_http_date(mtime);
    EXPECT_EQ(stamp, "Tue, 14 Nov 2023 22:13:20 GMT");

    auto head = get({}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "1000");
    EXPECT_EQ(head.header("Last-Modified"), stamp);
    EXPECT_TRUE(head.body.empty());

    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        int status;
    };
    // An equal or later date gives 304, while one second earlier gives the file. A date that
    // cannot be read counts as no condition. A stale If-Range drops the range, so the answer is
    // the whole file with 200 and not 206.
    const Case cases[] = {
        {"same time", {{"if-modified-since", stamp}}, 304},
        {"later", {{"if-modified-since", format_http_date(mtime + 60)}}, 304},
        {"earlier", {{"if-modified-since", format_http_date(mtime - 1)}}, 200},
        {"unparsable", {{"if-modified-since", "yesterday"}}, 200},
        {"obsolete date form", {{"if-modified-since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
        {"if-range current", {{"range", "bytes=0-9"}, {"if-range", stamp}}, 206},
        {"if-range stale", {{"range", "bytes=0-9"}, {"if-range", format_http_date(mtime - 5)}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = get(c.headers);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 304) {
            EXPECT_TRUE(r.body.empty());
        }
    }
    EXPECT_EQ(get({{"if-modified-since", stamp}}, "HEAD").status, 304);
}

TEST_F(StaticFile, ContentTypeByExtensionElseSniffed) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    // A known extension wins over the content, in any letter case. Otherwise the first bytes
    // decide. The explicit lengths 24 and 4 keep the zero bytes, at which a plain C string would
    // end, and the literal is split after \x18 because the f that follows would be read as part of
    // the escape.
    const Case cases[] = {
        {"movie.MP4", "anything", "video/mp4"},
        {"photo.jpeg", "anything", "image/jpeg"},
        {"sound.webm", "x", "video/webm"},
        {"noext", "\x89PNG\r\n\x1a\n0000", "image/png"},
        {"noext2", std::string("\x00\x00\x00\x18" "ftypmp42\0\0\0\0" "mp42isom", 24), "video/mp4"},
        {"blob.unknownext", "GIF89a...", "image/gif"},
        {"page", "  <!DOCTYPE HTML><html>", "text/html; charset=utf-8"},
        {"notes", "plain words\n", "text/plain; charset=utf-8"},
        {"raw", std::string("\x01\x02\x03\x00", 4), "application/octet-stream"},
        {"pdf", "%PDF-1.7", "application/pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        EXPECT_EQ(get({}, "GET", c.name).header("Content-Type"), c.type);
    }
    // The dot in the folder name "b.c" must not be taken for the start of an extension.
    EXPECT_EQ(mime_by_extension("a/b.c/noext"), "");
    EXPECT_EQ(sniff_mime(""), "text/plain; charset=utf-8");
}

TEST_F(StaticFile, MissingFileOrFolderIs404) {
    EXPECT_EQ(get({}, "GET", "absent").status, 404);
    // A folder does exist, so finding something at the path is not enough to serve it.
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(get({}, "GET", "folder").status, 404);
}

TEST_F(StaticFile, LargeFileIsStreamedNotCopiedIntoTheResponse) {
    std::string big(6 << 20, '\0');
    // The pattern repeats every 251 bytes, which fits no power-of-two block size, so a block lost
    // or sent twice changes the result.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    write("big.mp4", big);
    auto r = get({}, "GET", "big.mp4");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FileSlice>(r.body[0]));  // a slice of the open file, not its bytes
    EXPECT_EQ(tv::test::body_text(r), big);
}

TEST(BodyWriter, StopsWhenTheReaderGoesAway) {
    auto dir = std::filesystem::temp_directory_path() / ("tv-body-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "f", std::ios::binary) << std::string(4 << 20, 'z');
    auto r = serve_static_file({"GET", "/", {}}, dir / "f", "B");
    int fds[2];
    // One end plays the client and is closed before anything is written, so the first write
    // already finds the reader gone.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[0]);
    auto st = write_body(fds[1], r.body);  // no SIGPIPE, just an error
    ::close(fds[1]);
    EXPECT_FALSE(st);
    // There is no fixture here to clean up, so the test removes its own folder.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::host::http_serve
