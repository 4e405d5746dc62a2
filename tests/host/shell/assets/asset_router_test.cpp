// The routing of the app scheme: page tree first, then the media route and
// the page fallback, with the fallback's index read once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include "host/features/media/registry.hpp"
#include "host/shell/assets/asset_router.hpp"
#include "support/http_body.hpp"

namespace tv::host::shell {
namespace {

// An in-memory page tree that the router reads through PageTree's two calls: file() for a named
// path and index() for the page fallback. Tests can make index() fail through index_error and
// count its calls through index_reads. Each test declares its tree before the router, so the tree
// outlives it.
class MapTree : public PageTree {
public:
    // Keys carry no leading slash, while requests do. "logo" has no extension, so its type can
    // only come from the PNG signature at the start of its bytes.
    std::map<std::string, std::string> files{{"index.html", "<!doctype html><title>t</title>"},
                                             {"assets/app.js", "console.log(1)"},
                                             {"docs/index.html", "<p>docs</p>"},
                                             {"logo", "\x89PNG\r\n\x1a\nrest"}};
    // When set, only index() fails; file("index.html") still finds its entry.
    std::optional<Error> index_error;
    // Mutable because index() is const, and atomic because router calls from several threads may
    // reach index() at once.
    mutable std::atomic<int> index_reads{0};

    // Matches the key exactly, with no decoding or folder handling: "docs/index.html" is found,
    // "docs" and "docs/" are not. A miss is nullopt, not an error.
    std::optional<std::string> file(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // Counts before looking at index_error, so a failed read is counted too.
    Result<std::string> index() const override {
        ++index_reads;
        if (index_error) return fail(*index_error);
        return files.at("index.html");
    }
};

// Header names go into the map as written; the range tests pass "range" in lower case.
AssetRequest request(std::string method, std::string path, std::map<std::string, std::string> headers = {}) {
    return {std::move(method), std::move(path), std::move(headers)};
}

// One request and its expected answer. The body becomes a std::string from a C string, so an
// expected body must not contain a NUL byte.
struct RouteCase {
    const char* method;
    const char* path;
    int status;
    const char* type;
    const char* body;
};

TEST(AssetRouter, RoutesTreeFilesFallbackAndMisses) {
    MapTree tree;
    // This lookup knows no token, so the two /desktop-media/ rows below must end in 404 and not in
    // the page fallback.
    AssetRouter router(tree, [](const std::string&) { return std::optional<std::filesystem::path>(); }, [] { return "B"; });
    // Kept in a local because the table stores index.c_str(), which must stay valid until the loop
    // ends.
    const std::string index = tree.files["index.html"];
    // An unknown path gets the index only for an exact "GET" and when its last part has no dot:
    // /chat/42 is a page, /u/some.user and /assets/missing.js are misses. Escapes are decoded
    // before the lookup (%61 is "a", giving assets/app.js), but a path with ".." is a miss even
    // though it would resolve to an existing file.
    const RouteCase cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", index.c_str()},
        {"GET", "/index.html", 200, "text/html; charset=utf-8", index.c_str()},
        {"GET", "/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        {"GET", "/docs/", 200, "text/html; charset=utf-8", "<p>docs</p>"},
        {"GET", "/logo", 200, "image/png", "\x89PNG\r\n\x1a\nrest"},  // no extension: sniffed
        {"GET", "/chat/42", 200, "text/html; charset=utf-8", index.c_str()},
        {"GET", "/docs", 200, "text/html; charset=utf-8", index.c_str()},  // folder without "/": page route
        {"GET", "/u/some.user", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"GET", "/assets/missing.js", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"HEAD", "/chat/42", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"POST", "/chat/42", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"get", "/chat/42", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"HEAD", "/assets/app.js", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"GET", "/%61ssets/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
        {"GET", "/docs/../assets/app.js", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"GET", "/desktop-media/", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"GET", "/desktop-media/abc", 404, "text/plain; charset=utf-8", "404 page not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto r = router.route(request(c.method, c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(tv::test::body_text(r), c.body);
        // The length is in bytes: 14 for "console.log(1)", 18 for "404 page not found".
        EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string(c.body).size()));
    }
}

TEST(AssetRouter, IndexReadFailureIsA500WithItsTextEveryTime) {
    MapTree tree;
    tree.index_error = Error("open frontend/dist/index.html: file does not exist");
    AssetRouter router(tree, [](const std::string&) { return std::optional<std::filesystem::path>(); }, [] { return "B"; });
    // Two different paths, /chat/0 and /chat/1, both fall through to the index.
    for (int i = 0; i < 2; ++i) {
        auto r = router.route(request("GET", "/chat/" + std::to_string(i)));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(tv::test::body_text(r), "open frontend/dist/index.html: file does not exist");
    }
    // Two 500 answers from one read: the failure is kept like a success would be, and later
    // requests repeat its text.
    EXPECT_EQ(tree.index_reads, 1);
}

// Eight threads ask for a page route before the index has been read. Whichever comes first does
// the read, and the others must still get a 200, not an unfinished result.
TEST(AssetRouter, ConcurrentFirstRequestsShareOneIndexRead) {
    MapTree tree;
    AssetRouter router(tree, [](const std::string&) { return std::optional<std::filesystem::path>(); }, [] { return "B"; });
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (router.route(request("GET", "/some/route")).status == 200) ++ok;
        });
    // All threads are joined before the counters are compared, so both values are final.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 8);
    EXPECT_EQ(tree.index_reads, 1);
}

class MediaRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder;
        // tests within one process reuse the path after TearDown has removed it.
        dir = std::filesystem::temp_directory_path() / ("tv-media-route-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        registry = std::make_shared<media::Registry>(dir);
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before a test asks for it.
        std::ofstream(dir / "clip.bin", std::ios::binary) << content;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::shared_ptr<media::Registry> registry;
    // 600 bytes in two distinct halves, so a wrong offset or length is likely to show in the body.
    std::string content = std::string(300, 'a') + std::string(300, 'b');
    MapTree tree;
};

TEST_F(MediaRoute, ServesRegisteredTokensUntilPurgedOrGone) {
    // The router's lookup captures this pointer by reference, so assigning it later changes what
    // the same router finds.
    std::shared_ptr<media::Registry> current = registry;
    AssetRouter router(
        tree,
        [&](const std::string& t) { return current ? current->lookup(t) : std::optional<std::filesystem::path>(); },
        [] { return "B"; });
    auto token = registry->register_path(dir / "clip.bin");
    ASSERT_TRUE(token) << token.error().text();

    auto whole = router.route(request("GET", "/desktop-media/" + *token));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(tv::test::body_text(whole), content);

    // Both ends of a byte range are inclusive: 0-99 is 100 bytes, and the header gives the full
    // size of 600 after the slash.
    auto part = router.route(request("GET", "/desktop-media/" + *token, {{"range", "bytes=0-99"}}));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(tv::test::body_text(part), content.substr(0, 100));
    EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/600");

    // Everything after the prefix is the token, unaltered.
    EXPECT_EQ(router.route(request("GET", "/desktop-media/" + *token + "/")).status, 404);
    EXPECT_EQ(router.route(request("GET", "/desktop-media/x" + *token)).status, 404);

    // Registering does not need the file to exist: the token is issued, and the miss appears only
    // when it is requested.
    auto second = registry->register_path(dir / "other.bin");
    ASSERT_TRUE(second);
    EXPECT_EQ(router.route(request("GET", "/desktop-media/" + *second)).status, 404);  // never written

    // With no registry the lookup yields nullopt, and a token that worked a moment ago becomes a
    // plain 404.
    current = nullptr;
    EXPECT_EQ(router.route(request("GET", "/desktop-media/" + *token)).status, 404);
    // The registry is put back first, so that the next 404 can only come from the purge.
    current = registry;
    registry->purge_all();
    auto after = router.route(request("GET", "/desktop-media/" + *token));
    EXPECT_EQ(after.status, 404);
    EXPECT_EQ(tv::test::body_text(after), "404 page not found");
}

// Every answer of the media route, found or not, carries the sandbox and
// nosniff once each, and a received file never goes out as markup: an HTML
// attachment is plain text here, an image stays an image.
TEST_F(MediaRoute, AnswersAreSandboxedAndNeverActiveDocuments) {
    AssetRouter router(tree, [&](const std::string& t) { return registry->lookup(t); }, [] { return "B"; });
    std::ofstream(dir / "page.html", std::ios::binary) << "<script>parent.go.main.App.Ping('x')</script>";
    std::ofstream(dir / "noext", std::ios::binary) << "<!DOCTYPE html><script>x()</script>";
    std::ofstream(dir / "shot.png", std::ios::binary) << "\x89PNG\r\n\x1a\nrest";
    // Registers the file and gives its request path. The files must be written before the table is
    // built, since the calls run while it is initialised.
    auto token = [&](const char* name) { return "/desktop-media/" + registry->register_path(dir / name).value(); };
    // HTML is covered by extension, by content, as a range and as HEAD, because each could choose
    // the type differently. shot.png is 12 bytes long, so a range from 900 is a 416.
    const struct {
        const char* name;
        AssetRequest req;
        int status;
        const char* type;
    } cases[] = {
        {"html by name", request("GET", token("page.html")), 200, "text/plain; charset=utf-8"},
        {"html by bytes", request("GET", token("noext")), 200, "text/plain; charset=utf-8"},
        {"html range", request("GET", token("page.html"), {{"range", "bytes=0-7"}}), 206, "text/plain; charset=utf-8"},
        {"html head", request("HEAD", token("noext")), 200, "text/plain; charset=utf-8"},
        {"image", request("GET", token("shot.png")), 200, "image/png"},
        {"past the end", request("GET", token("shot.png"), {{"range", "bytes=900-"}}), 416, "text/plain; charset=utf-8"},
        {"unknown token", request("GET", "/desktop-media/nope"), 404, "text/plain; charset=utf-8"},
        {"no token", request("GET", "/desktop-media/"), 404, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = router.route(c.req);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        // Collects each header's values in a list, so a header sent twice fails the comparison
        // just as a missing one does; header() alone would not show a repeat.
        std::map<std::string, std::vector<std::string>> seen;
        for (const auto& [name, value] : r.headers) seen[name].push_back(value);
        EXPECT_EQ(seen["Content-Security-Policy"], std::vector<std::string>{"sandbox"});
        EXPECT_EQ(seen["X-Content-Type-Options"], std::vector<std::string>{"nosniff"});
    }
}

}  // namespace
}  // namespace tv::host::shell
