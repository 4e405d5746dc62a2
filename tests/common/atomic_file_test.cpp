/*
 * Checks that an atomic write either replaces its target whole or fails without residue, and that
 * the user's config and cache folders follow the environment. The tests that write work in a fresh
 * temporary folder which is deleted with its object. They read the target back as raw bytes and
 * list the folder, so a forgotten temporary shows up as an extra name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/user_dirs.hpp"
#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tv-test-XXXXXX";
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal. It returns that same array, which path_ copies before it goes
        // out of scope.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to compare with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeftovers) {
    TempDir dir;
    auto target = dir.path() / "value.val";
    for (auto mode : {tv::Durability::kNoSync, tv::Durability::kSync}) {
        ASSERT_TRUE(tv::write_file_atomic(target, tv::as_bytes("first"), mode).has_value());
        EXPECT_EQ(slurp(target), "first");
        // slurp also gives "" for a file that cannot be opened, so the listing below is what
        // proves the emptied target still exists.
        ASSERT_TRUE(tv::write_file_atomic(target, tv::as_bytes(""), mode).has_value());
        EXPECT_EQ(slurp(target), "");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"value.val"});
    }
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporary) {
    TempDir dir;
    auto target = dir.path() / "keep";
    ASSERT_TRUE(tv::write_file_atomic(target, tv::as_bytes("old"), tv::Durability::kSync).has_value());
    // A folder in the way makes the rename fail after the temporary was written.
    auto blocked = dir.path() / "sub";
    fs::create_directory(blocked);
    fs::create_directory(blocked / "inner");
    auto r = tv::write_file_atomic(blocked, tv::as_bytes("new"), tv::Durability::kNoSync);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep", "sub"}));
}

TEST(AtomicFile, MissingFolderFails) {
    TempDir dir;
    auto r = tv::write_file_atomic(dir.path() / "no" / "such", tv::as_bytes("x"), tv::Durability::kNoSync);
    ASSERT_FALSE(r.has_value());
    // The error names the file it could not create.
    EXPECT_NE(r.error().text().find("create temporary file " + (dir.path() / "no").string() + "/.tmp-"), std::string::npos)
        << r.error().text();
}

TEST(AtomicFile, TempNamesAreRecognised) {
    EXPECT_TRUE(tv::is_atomic_temp_name(".tmp-123"));
    EXPECT_FALSE(tv::is_atomic_temp_name("tmp-123"));
}

TEST(UserDirs, FollowXdgThenHome) {
    // A relative path in this variable is ignored, so the cache folder falls back to .cache under
    // HOME.
    tv::test::ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
    tv::test::ScopedEnv home("HOME", "/home/someone");
    {
        tv::test::ScopedEnv config("XDG_CONFIG_HOME", "/x/conf");
        EXPECT_EQ(tv::user_config_dir().value(), fs::path("/x/conf"));
        EXPECT_EQ(tv::user_cache_dir().value(), fs::path("/home/someone/.cache"));
    }
    tv::test::ScopedEnv no_config = tv::test::ScopedEnv::unset("XDG_CONFIG_HOME");
    EXPECT_EQ(tv::user_config_dir().value(), fs::path("/home/someone/.config"));
}

}  // namespace
