#include <gtest/gtest.h>

#include "support/burst_values.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

using tv::test::KeystoreTest;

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

}  // namespace
