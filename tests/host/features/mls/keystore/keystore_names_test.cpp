/*
 * Checks how namespaces and instance hosts become file and folder names, then opens stores in a
 * scratch config folder to see those names on disk. The mapping tests compare inputs with exact
 * outputs from tables, while the open tests set the environment first, because Store::open finds
 * its folder through it. A namespace that cleans to nothing falls back to a fixed file name,
 * whereas such a host is refused.
 */
#include <gtest/gtest.h>

#include "host/features/mls/keystore/names.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;

TEST(KeystoreNames, NamespacesAreCleanedIntoOneSafeFileNamePart) {
    struct Case {
        std::string ns;
        std::string part;
    };
    // The letters run through the alphabet instead of repeating one, so keeping the wrong 96 of
    // the 100 would show.
    const std::string letters100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }();
    // ASCII letters, digits, dot, underscore and hyphen stay, and another valid character becomes
    // one underscore however many bytes it has. Bytes that form no valid character count singly,
    // so the two bytes of a cut sequence give "__". A name of dots alone becomes empty. The limit
    // is 96: 95 letters and a two-byte character are 97 bytes and come out as 96.
    const Case cases[] = {
        {"work account", "work_account"},
        {letters100, letters100.substr(0, 96)},
        {"a/b\\c", "a_b_c"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"", ""},
        {".", ""},
        {"...", ""},
        {".a.", ".a."},
        {"a+b", "a_b"},
        {"a#b", "a_b"},
        {"chat.example.org#42", "chat.example.org_42"},
        {"Az09._-", "Az09._-"},
        {"ü", "_"},                                  // one character of two bytes
        {"🔑x", "_x"},                               // four bytes, one character
        {"\xff" "a", "_a"},                          // a stray byte stands for itself
        {"\xe2\x82", "__"},                          // incomplete character
        {"\xed\xa0\x80", "___"},                     // a surrogate is not a valid character
        {"\xc0\xaf", "__"},                          // overlong form of "/"
        {std::string(95, 'a') + "é", std::string(95, 'a') + "_"},  // cut inside a character
        {std::string("a\0b", 3), "a_b"},
        {"  ", "__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ks::sanitize_namespace(c.ns), c.part) << "namespace '" << c.ns << "'";
    }
}

TEST(KeystoreNames, FileNamesFallBackToTheOlderLayoutForEmptyParts) {
    EXPECT_EQ(ks::keystore_file_name("work account"), "keystore-work_account.bin");
    EXPECT_EQ(ks::identity_file_name("work account"), "identity-work_account.json");
    EXPECT_EQ(ks::keystore_file_name(".a."), "keystore-.a..bin");
    // These clean to an empty part, so the hyphen goes too and all three namespaces share the same
    // two files.
    for (const char* legacy : {"", ".", "..."}) {
        EXPECT_EQ(ks::keystore_file_name(legacy), "keystore.bin");
        EXPECT_EQ(ks::identity_file_name(legacy), "identity.json");
    }
}

TEST(KeystoreNames, HostsBecomeOneFolderName) {
    struct Case {
        std::string host;
        std::optional<std::string> folder;
    };
    // Separators, colons and brackets become underscores while dots stay, so "../../.." turns into
    // the harmless single name ".._.._..". Only an empty host, "." and ".." give no folder at all.
    const Case cases[] = {
        {"chat.example.org", "chat.example.org"},
        {"chat.example.org:8443", "chat.example.org_8443"},
        {"localhost:3000", "localhost_3000"},
        {"[::1]:8443", "[__1]_8443"},
        // A host text can come straight from the page: it must never name
        // a parent folder or more than one level.
        {"a/b", "a_b"},
        {"..\\x", ".._x"},
        {"../../..", ".._.._.."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ks::sanitize_host(c.host), c.folder) << "host '" << c.host << "'";
    }
}

TEST(KeystoreOpen, CreatesTheHostFolderOwnerOnlyAndNeverOutsideTessivane) {
    tv::test::TempDir config;
    tv::test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    auto s = ks::Store::open("localhost:3000");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->folder(), config.path() / "Tessivane" / "localhost_3000");
    // Both levels are checked, because the parent folder is created by the same call and must be
    // closed to other users as well.
    EXPECT_EQ(tv::test::mode_of((*s)->folder()), 0700u);
    EXPECT_EQ(tv::test::mode_of(config.path() / "Tessivane"), 0700u);

    for (const char* bad : {"", ".", ".."}) {
        auto r = ks::Store::open(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "keystore: invalid instance host");
    }
    auto escaped = ks::Store::open("../../outside");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)->folder(), config.path() / "Tessivane" / ".._.._outside");
    // Listing the config folder shows that the host with parent steps created nothing beside
    // Tessivane.
    EXPECT_EQ(tv::test::names_in(config.path()), std::vector<std::string>{"Tessivane"});
}

TEST(KeystoreOpen, FailsWithoutAConfigFolder) {
    // Both variables have to be emptied: without XDG_CONFIG_HOME the usual fallback is the .config
    // folder under HOME.
    tv::test::ScopedEnv xdg("XDG_CONFIG_HOME", "");
    tv::test::ScopedEnv home("HOME", "");
    EXPECT_FALSE(ks::Store::open("example.org"));
}

}  // namespace
