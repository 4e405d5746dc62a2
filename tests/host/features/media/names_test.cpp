// Names and addresses that come from outside: the instance check that keeps
// the bearer token at home, the cleaning of suggested file names, and free
// names for a batch of downloads.
#include <gtest/gtest.h>

#include <fstream>

#include "host/features/media/pipeline/instance_url.hpp"
#include "host/features/media/pipeline/safe_name.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tv::host::media_pipeline;

namespace {

TEST(CheckInstanceUrl, AcceptsOnlyTheInstancesSchemeAndHost) {
    const std::string base = "https://chat.example:8443";
    const struct {
        const char* url;
        const char* outcome;  // the fetched URL, or the error text
    } cases[] = {
        {"https://chat.example:8443/api/files/1", "https://chat.example:8443/api/files/1"},
        {"HTTPS://CHAT.Example:8443/api/files/1", "HTTPS://CHAT.Example:8443/api/files/1"},
        {"  https://chat.example:8443/a b\t\n", "https://chat.example:8443/a b"},
        {"\u00a0https://chat.example:8443/x\u3000", "https://chat.example:8443/x"},
        {"https://chat.example:8443/x?sig=1#f", "https://chat.example:8443/x?sig=1#f"},
        // Another host, another scheme, another port, no port: all refused.
        {"https://evil.example/x", "download: evil.example is not on this instance (chat.example:8443)"},
        {"http://chat.example:8443/x", "download: chat.example:8443 is not on this instance (chat.example:8443)"},
        {"https://chat.example:9443/x", "download: chat.example:9443 is not on this instance (chat.example:8443)"},
        {"https://chat.example/x", "download: chat.example is not on this instance (chat.example:8443)"},
        // The client reads a third slash as the start of the host.
        {"https:///x", "download: x is not on this instance (chat.example:8443)"},
        {"https://chat.example:8443@evil.example/x",
         "download: evil.example is not on this instance (chat.example:8443)"},
        {"https://chat.example.evil.example:8443/x",
         "download: chat.example.evil.example:8443 is not on this instance (chat.example:8443)"},
        // Not an absolute URL with a host.
        {"", "download: invalid URL \"\""},
        {"   ", "download: invalid URL \"   \""},
        {"/api/files/1", "download: invalid URL \"/api/files/1\""},
        {"chat.example:8443/x", "download: invalid URL \"chat.example:8443/x\""},
        {"https://chat\".example/x", "download: invalid URL \"https://chat\\\".example/x\""},
    };
    for (const auto& c : cases) {
        auto r = check_instance_url(base, c.url);
        EXPECT_EQ(r ? *r : r.error().text(), c.outcome) << "url " << c.url;
    }
}

TEST(CheckInstanceUrl, AnUnusableBaseMeansNoInstance) {
    for (const char* base : {"", "chat.example", "https://", "/relative"}) {
        auto r = check_instance_url(base, "https://chat.example/x");
        ASSERT_FALSE(r.has_value()) << base;
        EXPECT_EQ(r.error().text(), "download: instance not configured") << base;
    }
    // The plain-text instance accepts only plain text.
    EXPECT_TRUE(check_instance_url("http://127.0.0.1:52780", "http://127.0.0.1:52780/api/files/a").has_value());
    EXPECT_EQ(check_instance_url("http://127.0.0.1:52780", "https://127.0.0.1:52780/api/files/a").error().text(),
              "download: 127.0.0.1:52780 is not on this instance (127.0.0.1:52780)");
}

TEST(SafeFilename, KeepsTheLastElementWithoutUnsafeCharacters) {
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"  holiday photo.jpg \t", "holiday photo.jpg"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\system.ini", "system.ini"},
        {"a/b\\c.txt", "c.txt"},
        {"dir/", "dir"},
        {"dir\\\\", "dir"},
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"c:", "FALLBACK"},
        {"report\x01\x1f\x7f.pdf", "report.pdf"},
        {"line\nbreak.txt", "linebreak.txt"},
        {"evil\u202egpj.exe", "evilgpj.exe"},
        {"\u2066\u2067\u2068\u2069\u200e\u200f\u061cname\u202a\u202b\u202c\u202d.txt", "name.txt"},
        {"c1\u0085\u009fcontrol.txt", "c1control.txt"},
        {"\u00a0nbsp.txt\u3000", "nbsp.txt"},
        {"bad\xff" "byte.txt", "bad\uFFFDbyte.txt"},
        {"日本語.png", "日本語.png"},
        {"", "FALLBACK"},
        {"   ", "FALLBACK"},
        {".", "FALLBACK"},
        {"..", "FALLBACK"},
        {"a/..", "FALLBACK"},
        {"/", "FALLBACK"},
        {"\\\\", "FALLBACK"},
        {"\x01\x02\x03", "FALLBACK"},
        {"\u202e", "FALLBACK"},
        {"...", "..."},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_filename_or(c.name, "FALLBACK"), c.safe) << "name " << c.name;
}

TEST(UniquePath, NumbersNamesTakenOnDiskOrEarlierInTheBatch) {
    tv::test::TempDir dir;
    const fs::path& d = dir.path();
    std::set<fs::path> chosen;
    EXPECT_EQ(*unique_path(d, "a.txt", chosen), d / "a.txt");
    chosen.insert(d / "a.txt");
    EXPECT_EQ(*unique_path(d, "a.txt", chosen), d / "a (2).txt");

    // On disk: a file, a folder and a dangling link all count as taken.
    std::ofstream(d / "b.txt") << "x";
    fs::create_directory(d / "b (2).txt");
    fs::create_symlink(d / "nowhere", d / "b (3).txt");
    EXPECT_EQ(*unique_path(d, "b.txt", {}), d / "b (4).txt");
    // The extension is what follows the last dot.
    std::ofstream(d / "c.tar.gz") << "x";
    EXPECT_EQ(*unique_path(d, "c.tar.gz", {}), d / "c.tar (2).gz");
    EXPECT_EQ(*unique_path(d, "noext", {d / "noext"}), d / "noext (2)");
    EXPECT_EQ(*unique_path(d, ".profile", {d / ".profile"}), d / " (2).profile");

    // Every number taken: refused rather than overwrite.
    std::ofstream(d / "full.txt") << "x";
    for (int n = 2; n <= 1000; ++n) std::ofstream(d / ("full (" + std::to_string(n) + ").txt")) << "x";
    auto r = unique_path(d, "full.txt", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("no free name"), std::string::npos) << r.error().text();
}

}  // namespace
