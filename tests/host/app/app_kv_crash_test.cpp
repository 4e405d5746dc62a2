// The host process killed outright (SIGKILL, no clean exit) in the middle of
// a burst of KVSet calls through the bound-call table: every key still holds
// either the value of its last completed write or the one in flight, whole,
// and the listing shows exactly the keys (no leftover temporary file).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seed.hpp"
#include "host/features/storage/kv/store.hpp"
#include "kv_burst_values.hpp"

namespace {

using tv::test::kv_burst_key;
using tv::test::kv_burst_value;

// The generation that key `key` holds once writes 0 .. done-1 have completed.
long generation_after(int key, long done, int keys, long first) {
    if (done <= key) return first;
    const long last_write = key + keys * ((done - 1 - key) / keys);
    return first + 1 + last_write / keys;
}

TEST(AppKvCrash, KilledHostLeavesEveryKeyOldOrNew) {
    constexpr int kKeys = 6;
    constexpr int kRounds = 6;
    tv::test::TempDir tmp;
    tv::test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    tv::test::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").string());
    auto store = tv::host::kv::Store::open_folder(tmp.path() / "config" / "Tessivane" / "appstore");
    ASSERT_TRUE(store) << store.error().text();
    std::vector<std::string> all_keys;
    for (int k = 0; k < kKeys; ++k) all_keys.push_back(kv_burst_key(k));
    std::sort(all_keys.begin(), all_keys.end());

    const tv::test::TestSeed seed;
    std::mt19937 rng(seed.value());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long first = round * 1000L;
        for (int k = 0; k < kKeys; ++k) ASSERT_TRUE((*store)->set(kv_burst_key(k), kv_burst_value(k, first)));

        tv::test::Child driver({TV_KV_BURST_DRIVER, std::to_string(kKeys), std::to_string(first)});
        ASSERT_TRUE(driver.started());
        // Kill after a random number of completed writes plus a random
        // pause, so the kill lands anywhere in a write, rename included.
        const long wait_for = std::uniform_int_distribution<long>(1, 4 * kKeys)(rng);
        for (long i = 0; i < wait_for; ++i) ASSERT_TRUE(driver.read_line()) << "driver stopped early";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        const int status = driver.kill_and_wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "driver ended by itself: " << status;
        // Writes 0 .. done-1 were reported complete; write `done` may have
        // completed unreported, or been cut anywhere.
        long done = wait_for;
        while (driver.read_line()) ++done;

        for (int k = 0; k < kKeys; ++k) {
            auto v = (*store)->get(kv_burst_key(k));
            ASSERT_TRUE(v) << v.error().text();
            ASSERT_TRUE(v->has_value()) << kv_burst_key(k) << " is missing after the kill";
            const bool old_value = **v == kv_burst_value(k, generation_after(k, done, kKeys, first));
            const bool in_flight = done % kKeys == k && **v == kv_burst_value(k, generation_after(k, done + 1, kKeys, first));
            EXPECT_TRUE(old_value || in_flight)
                << kv_burst_key(k) << " holds " << (*v)->size() << " bytes beginning \"" << (*v)->substr(0, 40)
                << "\" after " << done << " completed writes";
        }
        auto keys = (*store)->keys();
        ASSERT_TRUE(keys) << keys.error().text();
        EXPECT_EQ(*keys, all_keys);
    }
}

}  // namespace
