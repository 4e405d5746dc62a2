#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <cstring>

#include "host/features/media/registry.hpp"
#include "host/features/media/temp_dir.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;
using namespace tv::host::media;

namespace {

class MediaFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tv-media-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        cache_.emplace("XDG_CACHE_HOME", root_.string());
        auto d = temp_dir();
        ASSERT_TRUE(d.has_value()) << d.error().text();
        dir_ = *d;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path touch(const std::string& name) {
        auto p = dir_ / name;
        std::ofstream(p) << "x";
        return p;
    }

    fs::path root_;
    fs::path dir_;
    std::optional<tv::test::ScopedEnv> cache_;
};

TEST_F(MediaFolder, LivesUnderCacheAndIsPrivate) {
    EXPECT_EQ(dir_, root_ / "Tessivane" / "media");
    struct stat st {};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RandomFilename, ShapesNamesByPrefixAndExtension) {
    auto is_token = [](const std::string& t) {
        return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const struct {
        const char* prefix;
        const char* ext;
        const char* want_suffix;
    } cases[] = {{"media", "jpg", ".jpg"}, {"media", ".jpg", ".jpg"}, {"dl", "", ""}, {"enc", ".tar.gz", ".tar.gz"}};
    for (const auto& c : cases) {
        auto name = random_filename(c.prefix, c.ext);
        ASSERT_TRUE(name.has_value());
        const std::string head = std::string(c.prefix) + "-";
        ASSERT_TRUE(name->starts_with(head)) << *name;
        ASSERT_TRUE(name->ends_with(c.want_suffix)) << *name;
        auto token = name->substr(head.size(), name->size() - head.size() - std::strlen(c.want_suffix));
        EXPECT_TRUE(is_token(token)) << *name;
    }
    EXPECT_NE(random_filename("dl", "").value(), random_filename("dl", "").value());
}

TEST(ExtensionOf, TakesLastDotOfLastSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", ".JPG"}, {"a/b.c/file", ""}, {"dir\\x.png", ".png"}, {"noext", ""}, {"arch.tar.gz", ".gz"}, {"", ""},
    };
    for (auto [name, want] : cases) EXPECT_EQ(extension_of(name), want) << name;
}

TEST_F(MediaFolder, SweepRemovesFilesAtLeastADayOldAndKeepsFolders) {
    const auto now = fs::file_time_type::clock::now();
    auto old_file = touch("old");
    auto young_file = touch("young");
    fs::last_write_time(old_file, now - std::chrono::hours(24));
    fs::last_write_time(young_file, now - std::chrono::hours(24) + std::chrono::seconds(1));
    fs::create_directory(dir_ / "sub");
    fs::last_write_time(dir_ / "sub", now - std::chrono::hours(48));
    std::ofstream(dir_ / "sub" / "deep") << "x";
    fs::last_write_time(dir_ / "sub" / "deep", now - std::chrono::hours(48));

    sweep_stale(dir_, now);

    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(young_file));
    EXPECT_TRUE(fs::exists(dir_ / "sub" / "deep"));
}

TEST_F(MediaFolder, TokensResolveUntilPurge) {
    Registry reg(dir_);
    auto first = touch("media-1.jpg");
    auto second = touch("media-2.jpg");
    auto t1 = reg.register_for_media("m1", first).value();
    auto t2 = reg.register_for_media("m1", second).value();
    EXPECT_NE(t1, t2);

    auto hit = reg.lookup_media("m1");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->token, t2);
    EXPECT_EQ(hit->path, second);
    EXPECT_EQ(reg.lookup(t1), first);  // re-pointing keeps older tokens valid

    fs::create_directory(dir_ / "keep");
    reg.purge_all();
    EXPECT_FALSE(reg.lookup(t1).has_value());
    EXPECT_FALSE(reg.lookup(t2).has_value());
    EXPECT_FALSE(reg.lookup_media("m1").has_value());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(dir_ / "keep"));
}

TEST_F(MediaFolder, LookupMediaNeedsTheFileOnDiskButLookupDoesNot) {
    Registry reg(dir_);
    auto file = touch("media-x.png");
    auto token = reg.register_for_media("m2", file).value();
    fs::remove(file);
    EXPECT_FALSE(reg.lookup_media("m2").has_value());
    EXPECT_EQ(reg.lookup(token), file);
    EXPECT_FALSE(reg.lookup("0123456789abcdef0123456789abcdef").has_value());
    EXPECT_FALSE(reg.lookup_media("unknown").has_value());
}

TEST_F(MediaFolder, PurgeDeletesUnregisteredFilesToo) {
    Registry reg(dir_);
    auto stray = touch("stray");
    reg.register_path(touch("preview-a.gif")).value();
    reg.purge_all();
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
