/*
 * Exercises the store's lock from one thread and from several, through both ways of taking it:
 * lock(), which hands back a session, and with_lock(), which runs a function with one. A lock
 * taken with lock() is held for as long as the returned result lives. Refusals and failures come
 * back as values, so the tests inspect results and expect no exceptions.
 */
#include <gtest/gtest.h>

#include <thread>

#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;
using tv::test::KeystoreTest;

TEST_F(KeystoreTest, LockIsNotReentrantAndSaysSoInsteadOfDeadlocking) {
    auto outer = store->lock();
    ASSERT_TRUE(outer);
    // outer is still alive, so this attempt on the same thread must return at once; a lock that
    // waited would hang the test here.
    auto inner = store->lock();
    ASSERT_FALSE(inner);
    EXPECT_TRUE(inner.error().is(ks::kLockHeld));
    auto nested = store->with_lock([](Session&) -> tv::Status { return {}; });
    ASSERT_FALSE(nested);
    EXPECT_TRUE(nested.error().is(ks::kLockHeld));
}

TEST_F(KeystoreTest, WithLockReturnsTheFunctionsResultAndReleases) {
    auto r = store->with_lock([](Session& s) -> tv::Result<int> {
        if (auto st = s.save_state("acct", tv::as_bytes("[7]")); !st) return tv::fail(st.error());
        return 7;
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 7);
    auto failed = store->with_lock([](Session&) -> tv::Status { return tv::fail("inner failure"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "inner failure");
    EXPECT_TRUE(store->lock());  // released after both
}

TEST_F(KeystoreTest, LoadModifySaveStepsNeverInterleave) {
    // Each step reads a counter blob, increments it and saves it under the
    // lock, as an MLS operation does with the agent's state. Lost updates
    // would show as a smaller final count.
    constexpr int kThreads = 4;
    constexpr int kSteps = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSteps; ++i) {
                auto st = store->with_lock([](Session& s) -> tv::Status {
                    auto blob = s.load_state("counter");
                    if (!blob) return tv::fail(blob.error());
                    // An absent blob counts as 0. For a saved "[7]", substr(1) leaves "7]", stoi
                    // stops at the bracket and gives 7, and "[8]" is written back.
                    const int n = *blob ? std::stoi(tv::to_string(**blob).substr(1)) : 0;
                    return s.save_state("counter", tv::as_bytes("[" + std::to_string(n + 1) + "]"));
                });
                if (!st) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    // Zero failures also means that a thread finding the lock taken by another thread waits for
    // it, instead of getting kLockHeld as a second attempt on the same thread does.
    EXPECT_EQ(failures.load(), 0);
    locked([&](Session& s) {
        // 4 threads of 8 steps each must end at "[32]".
        EXPECT_EQ(tv::to_string(s.load_state("counter").value().value()), "[" + std::to_string(kThreads * kSteps) + "]");
    });
}

}  // namespace
