// Results kept with the state in one file: written and read with the state,
// carried along by later saves, bounded, sealed, and readable beside the
// files of earlier builds.
#include <gtest/gtest.h>

#include "host/features/mls/keystore/container.hpp"
#include "host/features/mls/keystore/journal.hpp"
#include "host/features/mls/keystore/seal.hpp"
#include "keystore_support.hpp"

namespace {

namespace ks = tv::host::keystore;
using tv::test::KeystoreTest;

ks::JournalKey key_of(const std::string& message) {
    return ks::journal_key("process_incoming", {tv::as_bytes("group"), tv::as_bytes(message)}).value();
}

std::optional<std::string> recalled(ks::Store::Session& s, const std::string& ns, const std::string& message) {
    auto r = s.recall(ns, key_of(message));
    EXPECT_TRUE(r) << r.error().text();
    if (!r || !*r) return std::nullopt;
    return tv::to_string(**r);
}

TEST(Journal, KeysTellInputsApart) {
    const auto a = ks::journal_key("process_incoming", {tv::as_bytes("ab"), tv::as_bytes("c")}).value();
    EXPECT_EQ(a, ks::journal_key("process_incoming", {tv::as_bytes("ab"), tv::as_bytes("c")}).value());
    // The split between the inputs counts, and so does the operation.
    EXPECT_NE(a, ks::journal_key("process_incoming", {tv::as_bytes("a"), tv::as_bytes("bc")}).value());
    EXPECT_NE(a, ks::journal_key("join_group", {tv::as_bytes("ab"), tv::as_bytes("c")}).value());
}

TEST(Journal, OldestEntriesGoFirstWhenEitherBoundIsPassed) {
    auto entry = [](std::uint8_t id, std::size_t size) {
        ks::JournalEntry e;
        e.key[0] = id;
        e.sealed.assign(size, id);
        return e;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, std::size_t>> added;
        std::vector<std::uint8_t> kept;
    };
    // Bounds: 3 entries, 100 bytes.
    const Case cases[] = {
        {"within both", {{1, 10}, {2, 10}, {3, 10}}, {1, 2, 3}},
        {"one too many", {{1, 10}, {2, 10}, {3, 10}, {4, 10}}, {2, 3, 4}},
        {"bytes passed", {{1, 40}, {2, 40}, {3, 40}}, {2, 3}},
        {"exactly the byte bound", {{1, 50}, {2, 50}}, {1, 2}},
        {"one larger than the bound stays alone", {{1, 10}, {2, 500}}, {2}},
        {"the same key again moves to the end", {{1, 10}, {2, 10}, {1, 10}, {3, 10}, {4, 10}}, {1, 3, 4}},
    };
    for (const auto& c : cases) {
        ks::Journal j(3, 100);
        for (const auto& [id, size] : c.added) j.add(entry(id, size));
        std::vector<std::uint8_t> kept;
        std::size_t bytes = 0;
        for (const auto& e : j.entries()) {
            kept.push_back(e.key[0]);
            bytes += e.sealed.size();
        }
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(j.sealed_bytes(), bytes) << c.what;
    }
}

TEST_F(KeystoreTest, ResultsAreKeptWithTheStateAndCarriedByLaterSaves) {
    locked([&](Session& s) {
        ASSERT_TRUE(s.load_state("acct"));
        EXPECT_EQ(recalled(s, "acct", "m1"), std::nullopt);
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[state-1]"), key_of("m1"), tv::as_bytes("secret result one")));
    });
    const std::string on_disk = tv::test::slurp(file("keystore-acct.bin"));
    EXPECT_TRUE(on_disk.starts_with(ks::kJournalMagic));
    EXPECT_EQ(on_disk.find("secret"), std::string::npos) << "result visible at rest";
    EXPECT_EQ(on_disk.find("state-1"), std::string::npos) << "blob visible at rest";

    locked([&](Session& s) {
        // A fresh session reads both back; another message has nothing kept.
        EXPECT_EQ(tv::to_string(s.load_state("acct").value().value()), "[state-1]");
        EXPECT_EQ(recalled(s, "acct", "m1"), "secret result one");
        EXPECT_EQ(recalled(s, "acct", "m2"), std::nullopt);
        // A save without a result (another operation) keeps what is there.
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[state-2]")));
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[state-3]"), key_of("m2"), tv::as_bytes("two")));
    });
    locked([&](Session& s) {
        EXPECT_EQ(tv::to_string(s.load_state("acct").value().value()), "[state-3]");
        EXPECT_EQ(recalled(s, "acct", "m1"), "secret result one");
        EXPECT_EQ(recalled(s, "acct", "m2"), "two");
        // Namespaces keep their own: nothing of acct is found under other,
        // also when asked without loading first, and an empty state saves.
        EXPECT_EQ(recalled(s, "other", "m1"), std::nullopt);
        ASSERT_TRUE(s.save_state("other", {}, key_of("m1"), tv::as_bytes("x")));
        EXPECT_TRUE(s.load_state("other").value().value().empty());
        EXPECT_EQ(recalled(s, "other", "m1"), "x");
        EXPECT_EQ(recalled(s, "acct", "m1"), "secret result one");
    });
    // Deleting the namespace takes its results along.
    locked([&](Session& s) {
        ASSERT_TRUE(s.delete_namespace("acct").value());
        EXPECT_EQ(s.load_state("acct").value(), std::nullopt);
        EXPECT_EQ(recalled(s, "acct", "m1"), std::nullopt);
    });
}

TEST_F(KeystoreTest, FilesOfEarlierBuildsOpenAndTakeResults) {
    // Sealed without results: the form earlier builds wrote and still write
    // while there is nothing to keep.
    locked([&](Session& s) { ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[sealed]"))); });
    EXPECT_TRUE(tv::test::slurp(file("keystore-acct.bin")).starts_with(ks::kSealMagic));
    // Unsealed, from before sealing.
    tv::test::spit(file("keystore-old.bin"), "[[[1],[2]]]");
    for (const char* ns : {"acct", "old"}) {
        SCOPED_TRACE(ns);
        std::string blob;
        locked([&](Session& s) {
            blob = tv::to_string(s.load_state(ns).value().value());
            EXPECT_EQ(recalled(s, ns, "m"), std::nullopt);
            ASSERT_TRUE(s.save_state(ns, tv::as_bytes(blob), key_of("m"), tv::as_bytes("r")));
        });
        locked([&](Session& s) {
            EXPECT_EQ(tv::to_string(s.load_state(ns).value().value()), blob);
            EXPECT_EQ(recalled(s, ns, "m"), "r");
        });
    }
}

TEST_F(KeystoreTest, TheJournalKeepsTheNewestResultsWithinItsBounds) {
    // By count: one past the bound drops the first.
    locked([&](Session& s) {
        for (std::size_t i = 0; i <= ks::kJournalMaxEntries; ++i) {
            ASSERT_TRUE(s.save_state("count", tv::as_bytes("[]"), key_of("m" + std::to_string(i)), tv::as_bytes("r")));
        }
    });
    locked([&](Session& s) {
        ASSERT_TRUE(s.load_state("count"));
        EXPECT_EQ(recalled(s, "count", "m0"), std::nullopt);
        EXPECT_EQ(recalled(s, "count", "m1"), "r");
        EXPECT_EQ(recalled(s, "count", "m" + std::to_string(ks::kJournalMaxEntries)), "r");
    });
    // By bytes: four results of a quarter of the bound do not fit with
    // their sealing overhead; the oldest goes.
    const std::string big(ks::kJournalMaxBytes / 4, 'p');
    locked([&](Session& s) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(s.save_state("bytes", tv::as_bytes("[]"), key_of("b" + std::to_string(i)), tv::as_bytes(big)));
        }
    });
    EXPECT_LE(tv::test::slurp(file("keystore-bytes.bin")).size(), ks::kJournalMaxBytes + 4096);
    locked([&](Session& s) {
        ASSERT_TRUE(s.load_state("bytes"));
        EXPECT_EQ(recalled(s, "bytes", "b0"), std::nullopt);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(recalled(s, "bytes", "b" + std::to_string(i)), big) << i;
    });
}

TEST_F(KeystoreTest, DamagedFilesWithResultsFailToLoadAndStayUnchanged) {
    locked([&](Session& s) {
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[state]"), key_of("m1"), tv::as_bytes("result one")));
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[state]"), key_of("m2"), tv::as_bytes("result two")));
    });
    const std::string good = tv::test::slurp(file("keystore-acct.bin"));
    auto flipped = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    struct Case {
        const char* what;
        std::string content;
    };
    const Case load_fails[] = {
        {"changed length", flipped(7)},
        {"flipped bit in the state's section", flipped(20)},
        {"cut in the last result", good.substr(0, good.size() - 5)},
        {"cut in the length", good.substr(0, 6)},
        {"extended", good + "x"},
    };
    for (const auto& c : load_fails) {
        tv::test::spit(file("keystore-acct.bin"), c.content);
        locked([&](Session& s) {
            auto r = s.load_state("acct");
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().text().starts_with("unseal ")) << r.error().text();
        });
        // Loading changed nothing.
        EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), c.content) << c.what;
        // A new state replaces a file nobody can read, as saves always have;
        // the results it held are gone with it.
        locked([&](Session& s) {
            ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[new]"))) << c.what;
            auto r = s.load_state("acct");
            ASSERT_TRUE(r && *r) << c.what;
            EXPECT_EQ(tv::to_string(**r), "[new]") << c.what;
            EXPECT_FALSE(s.recall("acct", key_of("m1")).value().has_value()) << c.what;
        });
    }
    // A damaged result fails only when it is asked for.
    tv::test::spit(file("keystore-acct.bin"), flipped(good.size() - 1));
    locked([&](Session& s) {
        ASSERT_TRUE(s.load_state("acct"));
        EXPECT_TRUE(s.recall("acct", key_of("m1")).value().has_value());
        EXPECT_FALSE(s.recall("acct", key_of("m2")));
    });
}

}  // namespace
