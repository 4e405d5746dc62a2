#include <gtest/gtest.h>

#include "support/burst_values.hpp"
#include "host/features/storage/kv/file_name.hpp"
#include "host/features/storage/kv/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace kv = tv::host::kv;

// A writer killed at an arbitrary point of a burst of replacements leaves
// the old or the new value, never a mix; readers during the burst likewise
// only ever see whole values; a leftover temporary file is never listed.
TEST(KvCrash, KilledWriterLeavesAWholeValue) {
    tv::test::TempDir tmp;
    const auto folder = tmp.path() / "appstore";
    const std::string a = tv::test::burst_value(0);
    const std::string b = tv::test::burst_value(1);
    auto reader = kv::Store::open_folder(folder);
    ASSERT_TRUE(reader);
    for (int round = 0; round < 3; ++round) {
        tv::test::Child writer({TV_BURST_WRITER, folder.string(), "burst"});
        ASSERT_TRUE(writer.started());
        // Let it complete a varying number of saves, reading as it goes.
        for (int i = 0; i < 15 + round * 7; ++i) {
            ASSERT_TRUE(writer.read_line()) << "writer stopped early";
            auto v = (*reader)->get("burst");
            ASSERT_TRUE(v) << v.error().text();
            ASSERT_TRUE(*v);
            ASSERT_TRUE(**v == a || **v == b) << "torn read of " << (*v)->size() << " bytes";
        }
        const int status = writer.kill_and_wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        auto v = (*reader)->get("burst");
        ASSERT_TRUE(v && *v);
        EXPECT_TRUE(**v == a || **v == b) << "torn value of " << (*v)->size() << " bytes";
        EXPECT_EQ((*reader)->keys().value(), std::vector<std::string>{"burst"});
    }
}

}  // namespace
