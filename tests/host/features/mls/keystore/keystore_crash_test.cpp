#include <gtest/gtest.h>

#include "common/atomic_file.hpp"
#include "host/features/mls/keystore/names.hpp"
#include "support/burst_values.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;
using tv::test::KeystoreTest;

// The folder's files, without the temporary files of writes cut short.
std::vector<std::string> files_in(const fs::path& dir) {
    auto names = tv::test::names_in(dir);
    std::erase_if(names, [](const std::string& n) { return tv::is_atomic_temp_name(n); });
    return names;
}

// A process killed in the middle of a burst of sealed saves leaves a file
// that opens to the old or the new blob, never a torn or unopenable one.
TEST_F(KeystoreTest, KilledWriterLeavesAnOpenableWholeBlob) {
    const std::string a = tv::test::burst_value(0);
    const std::string b = tv::test::burst_value(1);
    for (int round = 0; round < 2; ++round) {
        tv::test::Child writer({TV_BURST_WRITER, "chat.example.org:8443", "acct"});
        ASSERT_TRUE(writer.started());
        for (int i = 0; i < 6 + round * 5; ++i) ASSERT_TRUE(writer.read_line()) << "writer stopped early";
        const int status = writer.kill_and_wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        locked([&](Session& s) {
            auto blob = s.load_state("acct");
            ASSERT_TRUE(blob) << blob.error().text();
            ASSERT_TRUE(*blob);
            const std::string text = tv::to_string(**blob);
            EXPECT_TRUE(text == a || text == b) << "torn blob of " << text.size() << " bytes";
        });
    }
}

// A claim of the older layout ended by a crash before any one of its file
// changes is finished by the next session of the folder, whichever
// namespace asks next: the identity record always ends up beside the
// keystore file it came with, and nothing of the older layout stays behind.
TEST_F(KeystoreTest, ClaimCutShortAtAnyStepIsFinishedByTheNextSession) {
    const std::string keystore = "the older keystore";
    const ks::IdentityRecord identity{"dev-legacy", "Y3JlZA==", "c2ln", 1};
    const std::vector<std::string> legacy_files = {"identity.json", "keystore.bin"};
    auto claimed_by = [](const std::string& ns) {
        return std::vector<std::string>{"identity-" + ns + ".json", "keystore-" + ns + ".bin"};
    };
    for (const std::string later : {"acct", "bob"}) {
        int kills = 0;
        for (int kill_before = 1;; ++kill_before) {
            fs::remove_all(folder());
            fs::create_directory(folder());
            tv::test::spit(file("keystore.bin"), keystore);
            tv::test::spit(file("identity.json"), ks::encode_identity_record(identity));
            const std::string at = later + ", killed before file change " + std::to_string(kill_before);

            tv::test::Child claimer({TV_CLAIMER, "chat.example.org:8443", "acct", std::to_string(kill_before)});
            ASSERT_TRUE(claimer.started());
            const auto said = claimer.read_line();
            while (claimer.read_line()) {
            }
            const int status = claimer.kill_and_wait();  // gone by now: its output has ended
            if (said) {
                // The claim ran to its end: every step has been cut short once.
                EXPECT_EQ(*said, "moved");
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at;
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << at;
            ++kills;

            // Opening a session finishes the claim (or finds it never moved
            // anything), before anything reads the files.
            std::string owner;
            locked([&](Session& s) {
                const auto names = files_in(folder());
                if (names == legacy_files) return;
                EXPECT_EQ(names, claimed_by("acct")) << at;
                owner = "acct";
                auto record = s.load_identity_record("acct");
                ASSERT_TRUE(record) << record.error().text();
                EXPECT_EQ(*record, identity) << at;
            });
            locked([&](Session& s) {
                const auto outcome = s.claim_legacy(later);
                EXPECT_TRUE(outcome.status) << at << ": " << outcome.status.error().text();
                EXPECT_EQ(outcome.moved, owner.empty()) << at;
            });
            if (owner.empty()) owner = later;
            EXPECT_EQ(files_in(folder()), claimed_by(owner)) << at;
            EXPECT_EQ(tv::test::slurp(file("keystore-" + owner + ".bin")), keystore) << at;
        }
        // At least the two moves themselves were each cut short.
        EXPECT_GE(kills, 2) << later;
    }
}

}  // namespace
