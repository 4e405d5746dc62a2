#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "host/features/mls/keystore/seal_key.hpp"
#include "host/base/secrets/service.hpp"
#include "support/burst_values.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;
namespace secrets = tv::host::secrets;
using tv::test::KeystoreTest;

// Separate processes saving their first sealed state at the same moment,
// with no key in the keyring yet, end up with one key that opens every
// file: none of them replaces a key another has already sealed with.
TEST_F(KeystoreTest, ProcessesMakingTheSealingKeyAtOnceAgreeOnOne) {
    constexpr int kRounds = 4;
    constexpr int kRacers = 3;
    const secrets::ItemRef key_item{ks::kSealKeySchema, ks::kSealKeyAttribute, ks::kSealKeyAttributeValue};
    const fs::path gate = config.path() / "gate";
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(secrets::clear(key_item));
        const int gate_fd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(gate_fd, 0);
        ASSERT_EQ(::flock(gate_fd, LOCK_EX), 0);
        std::vector<std::unique_ptr<tv::test::Child>> racers;
        for (int i = 0; i < kRacers; ++i) {
            racers.push_back(std::make_unique<tv::test::Child>(std::vector<std::string>{
                TV_SEAL_RACER, "chat.example.org:8443", "racer" + std::to_string(i), gate.string()}));
            ASSERT_TRUE(racers.back()->started());
            ASSERT_EQ(racers.back()->read_line(), "ready");
        }
        ::close(gate_fd);  // lets them all go
        for (auto& racer : racers) EXPECT_EQ(racer->read_line(), "saved");
        for (auto& racer : racers) {
            while (racer->read_line()) {
            }
            const int status = racer->kill_and_wait();  // gone by now: its output has ended
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        locked([&](Session& s) {
            for (int i = 0; i < kRacers; ++i) {
                auto blob = s.load_state("racer" + std::to_string(i));
                ASSERT_TRUE(blob) << "round " << round << ": " << blob.error().text();
                ASSERT_TRUE(*blob);
                EXPECT_EQ(tv::to_string(**blob), tv::test::burst_value(0));
            }
        });
    }
    // The lock file is the user's alone, like the folders beside it.
    EXPECT_EQ(tv::test::mode_of(folder().parent_path() / ks::kSealKeyLockFile), 0600u);
}

}  // namespace
