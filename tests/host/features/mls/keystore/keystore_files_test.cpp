/*
 * Checks which files in the host folder a claim, a delete or a save creates, moves or leaves
 * behind. The tests set up the folder by writing files directly or by saving through a session,
 * act inside locked(), and look at the folder again once that scope has ended. Claims and deletes
 * run here on placeholder text, so they work on file names and do not need a keystore that opens.
 * The expected listings also fix how a namespace maps to its keystore-*.bin and identity-*.json
 * names.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/features/mls/keystore/seal_key.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

using tv::test::KeystoreTest;

// Files present in the host folder before and after a ClaimLegacy of "acct".
struct ClaimCase {
    const char* what;
    std::vector<std::string> before;
    // Follows the keystore file alone: an older identity without a keystore stays where it is and
    // counts as not moved.
    bool moved;
    // Compared element by element with the folder's listing, so the order matters; the rows are
    // alphabetical, with "identity-acct.json" before "identity.json".
    std::vector<std::string> after;
};

TEST_F(KeystoreTest, ClaimLegacyMovesTheOlderFilesOnceAndNeverReplaces) {
    const ClaimCase cases[] = {
        {"both legacy files", {"identity.json", "keystore.bin"}, true,
         {"identity-acct.json", "keystore-acct.bin"}},
        {"keystore only", {"keystore.bin"}, true, {"keystore-acct.bin"}},
        {"namespace already has a keystore", {"keystore-acct.bin", "keystore.bin"}, false,
         {"keystore-acct.bin", "keystore.bin"}},
        {"namespace already has an identity", {"identity-acct.json", "identity.json", "keystore.bin"}, true,
         {"identity-acct.json", "identity.json", "keystore-acct.bin"}},
        {"identity without keystore", {"identity.json"}, false, {"identity.json"}},
        {"nothing", {}, false, {}},
    };
    for (const auto& c : cases) {
        // Each row needs an empty folder: the keystore-acct.bin left by the first row would
        // otherwise make the second row's claim refuse to move anything.
        fs::remove_all(folder());
        fs::create_directory(folder());
        for (const auto& name : c.before) tv::test::spit(file(name), "content of " + name);
        locked([&](Session& s) {
            const auto outcome = s.claim_legacy("acct");
            EXPECT_TRUE(outcome.status) << c.what << ": " << outcome.status.error().text();
            EXPECT_EQ(outcome.moved, c.moved) << c.what;
        });
        EXPECT_EQ(tv::test::names_in(folder()), c.after) << c.what;
        if (c.moved) {
            // The text names the file it was written to, so finding it under the new name shows
            // that the older keystore itself arrived there.
            EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), "content of keystore.bin") << c.what;
        }
    }
}

TEST_F(KeystoreTest, DotsOnlyNamespacesNeitherClaimNorDelete) {
    tv::test::spit(file("keystore.bin"), "[1]");
    tv::test::spit(file("identity.json"), "{}");
    for (const char* ns : {"", ".", "..."}) {
        locked([&](Session& s) {
            const auto claim = s.claim_legacy(ns);
            EXPECT_FALSE(claim.moved);
            EXPECT_TRUE(claim.status);
            // The call succeeds but yields false, meaning the name was not handled. A usable
            // namespace with no files yields true instead, as the next test shows.
            auto del = s.delete_namespace(ns);
            ASSERT_TRUE(del);
            EXPECT_FALSE(*del);
        });
        EXPECT_EQ(tv::test::names_in(folder()), (std::vector<std::string>{"identity.json", "keystore.bin"})) << ns;
    }
}

TEST_F(KeystoreTest, DeleteNamespaceRemovesOnlyItsOwnFiles) {
    for (const char* name : {"keystore-acct.bin", "identity-acct.json", "keystore-other.bin", "keystore.bin"}) {
        tv::test::spit(file(name), "x");
    }
    locked([&](Session& s) {
        EXPECT_EQ(s.delete_namespace("acct").value(), true);
        EXPECT_EQ(s.delete_namespace("acct").value(), true);  // nothing left: still handled
        EXPECT_EQ(s.delete_namespace("never used").value(), true);
    });
    EXPECT_EQ(tv::test::names_in(folder()), (std::vector<std::string>{"keystore-other.bin", "keystore.bin"}));
}

TEST_F(KeystoreTest, DeleteNamespaceStopsAtTheFirstFailure) {
    // The keystore "file" is a non-empty folder: deleting it fails, and the
    // identity file is then not tried.
    fs::create_directory(file("keystore-acct.bin"));
    // The folder must not be empty, or a removal that also accepts empty folders would succeed and
    // the failure path would go untested.
    tv::test::spit(file("keystore-acct.bin") / "inside", "x");
    tv::test::spit(file("identity-acct.json"), "{}");
    locked([&](Session& s) {
        auto r = s.delete_namespace("acct");
        ASSERT_FALSE(r);
        // EISDIR is what unlink reports for a folder on Linux; a removal that went on to rmdir
        // would report ENOTEMPTY and change this text.
        EXPECT_EQ(r.error().text(), "remove " + file("keystore-acct.bin").string() + ": " + std::strerror(EISDIR));
    });
    EXPECT_TRUE(fs::exists(file("identity-acct.json")));
}

TEST_F(KeystoreTest, NamespacesThatCleanAlikeShareFilesAndNoneEscapes) {
    locked([&](Session& s) {
        ASSERT_TRUE(s.save_state("a+b", tv::as_bytes("[\"shared\"]")));
        // Both names map to the same file, so the second namespace reads the state saved under the
        // first.
        EXPECT_EQ(tv::to_string(s.load_state("a#b").value().value()), "[\"shared\"]");
        for (const char* ns : {"../escape", "a/../../b", "/abs/path", "..\\..\\win"}) {
            ASSERT_TRUE(s.save_state(ns, tv::as_bytes("[0]"))) << ns;
            ASSERT_TRUE(s.save_identity_record(ns, {"d", "c", "s", 1})) << ns;
        }
    });
    // Everything stayed inside the host folder, and nothing else appeared
    // beside it but the lock file of the sealing key's creation, when the
    // key had to be made.
    auto beside = tv::test::names_in(folder().parent_path());
    std::erase(beside, std::string(tv::host::keystore::kSealKeyLockFile));
    EXPECT_EQ(beside, std::vector<std::string>{folder().filename().string()});
    for (const auto& name : tv::test::names_in(folder())) {
        // A separator that survived the cleaning would show up here as a subfolder instead of a
        // plain file.
        EXPECT_TRUE(fs::is_regular_file(file(name))) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    // One keystore shared by "a+b" and "a#b", plus a keystore and an identity for each of the four
    // path-like names: 1 + 4 * 2 = 9. Fewer would mean that two of those four had collided.
    EXPECT_EQ(tv::test::names_in(folder()).size(), 9u);
}

TEST_F(KeystoreTest, FailedSaveCleansUpItsTemporaryFile) {
    locked([&](Session& s) {
        // This save has to work first, which shows that sealing and writing are in order before
        // the target name is blocked.
        ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[\"old\"]")));
        // Make the target name unusable for the rename: a non-empty folder.
        fs::rename(file("keystore-acct.bin"), file("saved"));
        fs::create_directory(file("keystore-acct.bin"));
        tv::test::spit(file("keystore-acct.bin") / "inside", "x");
        EXPECT_FALSE(s.save_state("acct", tv::as_bytes("[\"new\"]")));
    });
    // Only what we put there: the failed save left no temporary file.
    EXPECT_EQ(tv::test::names_in(folder()),
              (std::vector<std::string>{"keystore-acct.bin", "saved"}));
}

}  // namespace
