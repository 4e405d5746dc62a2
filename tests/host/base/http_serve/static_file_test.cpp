// Serving a file from disk: byte ranges, multipart answers, 416, HEAD,
// conditional requests, content types, and streaming of a large file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/http_body.hpp"
#include "common/unique_fd.hpp"
#include "host/base/http_serve/body_writer.hpp"
#include "host/base/http_serve/byte_ranges.hpp"
#include "host/base/http_serve/http_date.hpp"
#include "host/base/http_serve/mime_type.hpp"
#include "host/base/http_serve/static_file.hpp"

namespace tv::host::http_serve {
namespace {

class StaticFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tv-static-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
        write("clip", content);
        // A fixed modification time, so dates can be compared exactly.
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, (dir / "clip").c_str(), times, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    AssetResponse get(std::map<std::string, std::string> headers, const std::string& method = "GET",
                      const std::string& name = "clip") {
        return serve_static_file({method, "/x", std::move(headers)}, dir / name, "BOUNDARY");
    }

    std::filesystem::path dir;
    std::string content;
    const std::time_t mtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
};

struct RangeCase {
    const char* range;
    int status;
    const char* content_range;
    std::size_t start, length;  // of the body within the file
};

TEST_F(StaticFile, SingleRangesAndWholeFile) {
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
        // Numbers past 64 bits mean "at least this far".
        {"bytes=0-18446744073709551616", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=990-99999999999999999999999999999", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-99999999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=99999999999999999999-, 0-0", 206, "bytes 0-0/1000", 0, 1},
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
    for (const char* range : {"bytes=1000-", "bytes=5000-6000", "bytes=-0", "bytes=9-3", "bytes=x-1", "items=0-1",
                              "bytes=0-1-2", "bytes=", "bytes=18446744073709551616-", "bytes=+1-2", "bytes=--5",
                              "bytes=18446744073709551615-18446744073709551616"}) {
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
    const std::string expected = "--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
                                 content.substr(0, 10) +
                                 "\r\n--BOUNDARY\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 20-24/1000\r\n\r\n" +
                                 content.substr(20, 5) + "\r\n--BOUNDARY--\r\n";
    auto body = tv::test::body_text(r);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));

    auto head = get({{"range", "bytes=0-9, 20-24"}}, "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(head.body.empty());
}

// Each part costs its own headers and file read, so a request may name
// only so many ranges; beyond that the header is ignored and the whole file
// served (every byte asked for is still there).
TEST_F(StaticFile, RangeCountIsCapped) {
    auto ranges = [](std::size_t n) {
        std::string h = "bytes=";
        for (std::size_t i = 0; i < n; ++i) h += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
        return h;
    };
    const struct {
        std::size_t ranges;
        int status;
    } cases[] = {{2, 206}, {kMaxRangeParts, 206}, {kMaxRangeParts + 1, 200}, {5000, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges);
        auto r = get({{"range", ranges(c.ranges)}});
        EXPECT_EQ(r.status, c.status);
        auto body = tv::test::body_text(r);
        if (c.status == 200) {
            EXPECT_EQ(body, content);
            continue;
        }
        std::size_t parts = 0;
        for (auto at = body.find("Content-Range: "); at != std::string::npos; at = body.find("Content-Range: ", at + 1)) {
            ++parts;
        }
        EXPECT_EQ(parts, c.ranges);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    }
}

// An empty file has no byte a range could select (and "bytes 0--1/0" is
// no Content-Range): every Range is ignored and the empty file served, so a
// zero-byte attachment opens like any other instead of failing with 416.
TEST_F(StaticFile, RangesOnAnEmptyFileGiveTheEmptyFile) {
    write("empty", "");
    for (const char* range : {"bytes=0-", "bytes=-5", "bytes=0-0", "bytes=5-9", "bytes=0-9,20-29", "bytes=-0"}) {
        SCOPED_TRACE(range);
        auto r = get({{"range", range}}, "GET", "empty");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_EQ(r.header("Content-Range"), "");
        EXPECT_EQ(tv::test::body_text(r), "");
    }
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
    EXPECT_EQ(mime_by_extension("a/b.c/noext"), "");
    EXPECT_EQ(sniff_mime(""), "text/plain; charset=utf-8");
}

// A file received from someone else is served with a type that never runs
// as a document: markup and script become plain text, whether the type came
// from the name or from the bytes, in multipart answers too. Everything
// else, SVG included, keeps its type.
TEST_F(StaticFile, InertTypesNeverOpenMarkupOrScriptAsADocument) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    const char* plain = "text/plain; charset=utf-8";
    const Case cases[] = {
        {"page.html", "<p>hi</p>", plain},
        {"page.HTM", "x", plain},
        {"sniffed", "  <!DOCTYPE HTML><html><script>x()</script>", plain},
        {"sniffed-script", "<script>x()</script>", plain},
        {"feed.xml", "<?xml version=\"1.0\"?><x/>", plain},
        {"sniffed-xml", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>", plain},
        {"code.js", "alert(1)", plain},
        {"code.mjs", "alert(1)", plain},
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"photo.png", "\x89PNG\r\n\x1a\n0000", "image/png"},
        {"sniffed-png", "\x89PNG\r\n\x1a\n0000", "image/png"},
        {"movie.mp4", "x", "video/mp4"},
        {"notes.txt", "<html>", plain},
        {"doc.pdf", "%PDF-1.7", "application/pdf"},
        {"style.css", "p{}", "text/css; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        auto r = serve_static_file({"GET", "/x", {}}, dir / c.name, "B", FileTypes::Inert);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(tv::test::body_text(r), c.bytes);
    }
    const struct {
        const char* type;
        const char* inert;
    } types[] = {
        {"Text/HTML ; charset=iso-8859-1", plain},
        {"application/xhtml+xml", plain},
        {"application/atom+xml", plain},
        {"image/svg+xml", "image/svg+xml"},
        {"application/x-mimearchive", plain},
        {"multipart/related; type=text/html", plain},
        {"text/javascript", plain},
        {"application/json", "application/json"},
        {"audio/ogg", "audio/ogg"},
        {"application/octet-stream", "application/octet-stream"},
    };
    for (const auto& t : types) EXPECT_EQ(inert_type(t.type), t.inert) << t.type;

    auto parts = serve_static_file({"GET", "/x", {{"range", "bytes=0-1,3-4"}}}, dir / "page.html", "B", FileTypes::Inert);
    ASSERT_EQ(parts.status, 206);
    auto body = tv::test::body_text(parts);
    EXPECT_EQ(body.find("text/html"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 3-4/9"), std::string::npos)
        << body;
}

TEST_F(StaticFile, MissingFileOrFolderIs404) {
    EXPECT_EQ(get({}, "GET", "absent").status, 404);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(get({}, "GET", "folder").status, 404);
}

TEST_F(StaticFile, LargeFileIsStreamedNotCopiedIntoTheResponse) {
    std::string big(6 << 20, '\0');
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
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[0]);
    auto st = write_body(fds[1], r.body);  // no SIGPIPE, just an error
    ::close(fds[1]);
    EXPECT_FALSE(st);
    std::filesystem::remove_all(dir);
}

// Everything a reader gets from a streamed body, and how the stream ended:
// 0 for an end of stream, else the read's errno. The wait for each read is
// bounded, so a writer that hangs fails the test instead of stopping it.
struct Streamed {
    std::string bytes;
    int end = -1;
};

Streamed read_stream(UniqueFd fd) {
    Streamed out;
    char buf[16 * 1024];
    while (true) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 60'000) != 1) {
            out.end = ETIMEDOUT;
            return out;
        }
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.bytes.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        out.end = n == 0 ? 0 : errno;
        return out;
    }
}

// A file that changes size after its answer was sized: the body stops at the
// file's new end, with nothing made up in place of the missing bytes, and
// the reader sees a failed read rather than an end of stream, so a short
// body can never pass for the whole one. A file that grew still gives just
// the bytes promised, and a whole body ends in a plain end of stream.
TEST_F(StaticFile, BodyOfAFileThatShrankEndsInAReadErrorWithoutPadding) {
    // The first part whole, then the second part's headers and none of its bytes.
    constexpr std::size_t kThroughSecondPartHeaders = std::string::npos;
    const struct {
        const char* range;
        std::uintmax_t resize_to;
        std::size_t received;  // bytes the reader gets of a file that shrank
    } cases[] = {
        {"", 300, 300},
        {"bytes=100-899", 300, 200},
        {"bytes=100-899", 0, 0},
        {"bytes=0-9,500-999", 300, kThroughSecondPartHeaders},
        {"", 1000, 0},
        {"", 5000, 0},
        {"bytes=0-9,500-999", 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " resized to " + std::to_string(c.resize_to));
        write("changing", content);
        std::map<std::string, std::string> h;
        if (*c.range) h["range"] = c.range;
        auto r = get(h, "GET", "changing");
        const std::string answer = tv::test::body_text(r);  // as promised, read before the change
        ASSERT_EQ(answer.size(), r.body_length());
        std::filesystem::resize_file(dir / "changing", c.resize_to);

        auto got = read_stream(stream_body(r.body));
        ASSERT_NE(got.end, ETIMEDOUT) << "the body never ended";
        EXPECT_EQ(answer.substr(0, got.bytes.size()), got.bytes);  // only what was promised, nothing made up
        if (c.resize_to >= content.size()) {
            EXPECT_EQ(got.end, 0);
            EXPECT_EQ(got.bytes.size(), answer.size());
        } else {
            EXPECT_EQ(got.end, ECONNRESET);
            const std::string second = "bytes 500-999/1000\r\n\r\n";
            EXPECT_EQ(got.bytes.size(), c.received == kThroughSecondPartHeaders
                                            ? answer.find(second) + second.size()
                                            : c.received);
        }

        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        UniqueFd reader(fds[0]), writer(fds[1]);
        std::thread drain([&] { (void)read_stream(std::move(reader)); });
        auto written = write_body(writer.get(), r.body);
        writer.reset();
        drain.join();
        if (c.resize_to >= content.size()) {
            EXPECT_TRUE(written) << written.error().text();
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().text(), "body: file shrank while being served");
        }
    }
}

}  // namespace
}  // namespace tv::host::http_serve
