/*
 * Runs the key-value store on real temporary folders and checks it from two sides: through its own
 * calls and by looking at the files it leaves. The opening tests make their own folders; the rest
 * share a fixture that opens a fresh store for each test and has helpers that turn a failed call
 * into a test failure. Several tests plant files or folders beside the store's own to provoke
 * skipped names and system errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/features/storage/kv/file_name.hpp"
#include "host/features/storage/kv/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace kv = tv::host::kv;
using tv::test::names_in;
using tv::test::slurp;
using tv::test::TempDir;

class KvStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = kv::Store::open_folder(folder());
        // A fatal failure here keeps the test body from running, so no test uses a null store.
        ASSERT_TRUE(s) << s.error().text();
        store = std::move(*s);
    }
    fs::path folder() const { return tmp.path() / "appstore"; }
    std::optional<std::string> get(std::string_view key) {
        auto r = store->get(key);
        EXPECT_TRUE(r) << r.error().text();
        // An error also comes back as nullopt, but the expectation above has already failed the
        // test, so it cannot pass for an absent key.
        return r ? *r : std::nullopt;
    }
    void set(std::string_view key, std::string_view value) {
        auto r = store->set(key, value);
        // The assertion leaves only this helper; the calling test carries on after a failed save.
        ASSERT_TRUE(r) << r.error().text();
    }
    std::vector<std::string> keys() {
        auto r = store->keys();
        EXPECT_TRUE(r) << r.error().text();
        // The placeholder keeps a failed listing from matching an expected empty one.
        return r ? *r : std::vector<std::string>{"<error>"};
    }

    TempDir tmp;
    // Declared after tmp, so it is destroyed before the temporary folder.
    std::unique_ptr<kv::Store> store;
};

TEST(KvOpen, UsesConfigFolderAndCreatesItOwnerOnly) {
    TempDir tmp;
    tv::test::ScopedEnv env("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
    auto s = kv::Store::open();
    ASSERT_TRUE(s) << s.error().text();
    const auto expected = tmp.path() / "cfg" / "Tessivane" / "appstore";
    EXPECT_EQ((*s)->folder(), expected);
    // Every level we had to create is owner-only, not just the last.
    for (const auto& p : {tmp.path() / "cfg", tmp.path() / "cfg" / "Tessivane", expected}) {
        EXPECT_EQ(tv::test::mode_of(p), 0700u) << p;
    }
}

TEST(KvOpen, FailsWithoutConfigFolderOrWhenAFileIsInTheWay) {
    {
        tv::test::ScopedEnv xdg("XDG_CONFIG_HOME", "");
        // HOME is blanked too, because the XDG convention falls back to .config under it.
        tv::test::ScopedEnv home("HOME", "");
        EXPECT_FALSE(kv::Store::open());
    }
    TempDir tmp;
    tv::test::spit(tmp.path() / "file", "x");
    auto s = kv::Store::open_folder(tmp.path() / "file" / "appstore");
    ASSERT_FALSE(s);
    // Only the path up to the blocking file is required, so the message may name that file or the
    // folder below it.
    EXPECT_NE(s.error().text().find(tmp.path().string() + "/file"), std::string::npos) << s.error().text();
}

TEST_F(KvStore, ValuesRoundTripExactlyAndEmptyIsNotAbsent) {
    EXPECT_EQ(get("never set"), std::nullopt);
    // The explicit length keeps the leading zero byte, where a plain C string would end.
    const std::string binary("\x00\xff\r\n", 4);
    const std::pair<std::string, std::string> cases[] = {
        {"theme", "dark"}, {"empty", ""}, {"", "value of the empty key"}, {"ключ", "значение ✓"}, {"bin", binary},
    };
    // All keys are saved before any is read back, so two keys sharing a file would show up.
    for (const auto& [k, v] : cases) set(k, v);
    for (const auto& [k, v] : cases) {
        EXPECT_EQ(get(k), v) << k;
        // Stored as given: no header, no newline, no encoding.
        EXPECT_EQ(slurp(folder() / kv::file_name(k)), v) << k;
    }
    set("theme", "light");
    EXPECT_EQ(get("theme"), "light");
    EXPECT_EQ(slurp(folder() / "7468656d65.val"), "light");
}

TEST_F(KvStore, KeysComeOutInByteOrderEmptyKeyFirst) {
    for (const char* k : {"b", "\xc3\xa9", "a", "", "ab", "B", "\x7f"}) set(k, "v");
    // Bytes compare as unsigned: B is 0x42, a is 0x61, and 0xc3 comes last, where a signed
    // comparison would put it first.
    EXPECT_EQ(keys(), (std::vector<std::string>{"", "B", "a", "ab", "b", "\x7f", "\xc3\xa9"}));
}

TEST_F(KvStore, LongKeysWorkButOnlyPlainNamesAreListed) {
    const std::string k90(90, 'x');
    const std::string k91(91, 'x');
    set(k90, "ninety");
    set(k91, "ninety-one");
    EXPECT_TRUE(fs::exists(folder() / kv::file_name(k90)));
    EXPECT_EQ(kv::file_name(k90).size(), 184u);
    EXPECT_TRUE(kv::file_name(k91).starts_with("h_"));
    EXPECT_EQ(get(k91), "ninety-one");
    // The 91-byte key can be read by name but not listed, since its digest does not turn back into
    // a key.
    EXPECT_EQ(keys(), std::vector<std::string>{k90});
    ASSERT_TRUE(store->remove(k91));
    EXPECT_EQ(get(k91), std::nullopt);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{kv::file_name(k90)});
}

TEST_F(KvStore, ListingSkipsEverythingThatIsNotAKeyFile) {
    set("real", "1");
    tv::test::spit(folder() / "notes.txt", "x");
    tv::test::spit(folder() / "abc.val", "odd length");
    tv::test::spit(folder() / "zz.val", "not hex");
    tv::test::spit(folder() / "h_0011.val", "hashed");
    tv::test::spit(folder() / ".tmp-8675309", "crash leftover");
    // This name decodes to a valid key, so the listing has to look at the entry's type as well as
    // its name.
    fs::create_directory(folder() / "6162.val");  // a folder named like the key "ab"
    EXPECT_EQ(keys(), std::vector<std::string>{"real"});
}

TEST_F(KvStore, DeletedFolderReadsAsEmpty) {
    set("k", "v");
    // The store is already open when its folder goes; listing, reading and removing then treat the
    // folder as empty instead of failing.
    fs::remove_all(folder());
    EXPECT_EQ(keys(), std::vector<std::string>{});
    EXPECT_EQ(get("k"), std::nullopt);
    EXPECT_TRUE(store->remove("k"));
}

TEST_F(KvStore, RemoveOfAbsentKeySucceeds) {
    EXPECT_TRUE(store->remove("nothing here"));
    set("k", "v");
    ASSERT_TRUE(store->remove("k"));
    EXPECT_EQ(get("k"), std::nullopt);
    EXPECT_EQ(keys(), std::vector<std::string>{});
}

TEST_F(KvStore, MultiRemoveContinuesAfterAFailureAndReportsTheFirst) {
    for (const char* k : {"a", "c", "e"}) set(k, "v");
    // A non-empty folder under a key's file name cannot be deleted as a file.
    for (const char* k : {"b", "d"}) {
        fs::create_directory(folder() / kv::file_name(k));
        tv::test::spit(folder() / kv::file_name(k) / "inside", "x");
    }
    // The failures at b and d sit between removable keys, so c and e disappear only if the loop
    // goes on past an error.
    auto r = store->multi_remove({"a", "b", "absent", "c", "d", "e"});
    ASSERT_FALSE(r);
    // Linux answers EISDIR when asked to unlink a folder. The text names b, the first failure,
    // although d fails as well.
    EXPECT_EQ(r.error().text(), "remove " + (folder() / kv::file_name("b")).string() + ": " + std::strerror(EISDIR));
    for (const char* k : {"a", "c", "e"}) EXPECT_EQ(get(k), std::nullopt) << k;
    EXPECT_TRUE(store->multi_remove({}));
}

TEST_F(KvStore, FileErrorsNameOperationAndPathAndKeepOldValue) {
    // A key whose file name is taken by a folder: reads and writes fail
    // with the system's error, and no temporary file is left behind.
    const auto blocked = folder() / kv::file_name("blocked");
    fs::create_directory(blocked);
    tv::test::spit(blocked / "inside", "x");
    auto g = store->get("blocked");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().text(), "read " + blocked.string() + ": " + std::strerror(EISDIR));
    auto s = store->set("blocked", "new");
    ASSERT_FALSE(s);
    // The save gets as far as the final rename, which cannot put a file over a folder. The
    // listings below show that the temporary file was removed and the folder left untouched.
    EXPECT_NE(s.error().text().find("rename "), std::string::npos) << s.error().text();
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{kv::file_name("blocked")});
    EXPECT_EQ(names_in(blocked), std::vector<std::string>{"inside"});
}

TEST_F(KvStore, ConcurrentWritersNeverExposeAPartialValue) {
    const std::string a(64 * 1024, 'a');
    // The values differ in both letter and length, so a mixed or cut-off read equals neither.
    const std::string b(48 * 1024, 'b');
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Threads 0 and 2 write, 1 and 3 read. Both writers save b on even rounds and a on
                // odd ones, replacing the same file while the readers look at it.
                if (t % 2 == 0) {
                    if (!store->set("shared", (i + t) % 2 ? a : b)) bad = true;
                    if (!store->set("own" + std::to_string(t), std::to_string(i))) bad = true;
                } else {
                    auto v = store->get("shared");
                    // An absent value is accepted, because a reader may get there before the first
                    // save.
                    if (!v || (*v && **v != a && **v != b)) bad = true;
                    if (!store->keys()) bad = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    // Each own key has a single writer, so its last round, 39, must be what remains.
    EXPECT_EQ(get("own0"), "39");
    EXPECT_EQ(get("own2"), "39");
    EXPECT_EQ(keys(), (std::vector<std::string>{"own0", "own2", "shared"}));
    EXPECT_EQ(names_in(folder()).size(), 3u);  // no temporary files left
}

}  // namespace
