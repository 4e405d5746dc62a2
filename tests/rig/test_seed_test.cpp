// The random seed of the kill tests: taken from TV_TEST_SEED when given, so a
// failing run can be repeated; refused with a clear message when malformed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/test_seed.hpp"

namespace tv::test {
namespace {

// Walks the accepted range and its edges: 4294967295, the largest 32-bit unsigned value, is taken,
// while 4294967296 is refused rather than wrapped to 0, as are a sign, a leading space and
// trailing letters.
TEST(TestSeed, ComesFromTheEnvironmentWhenGiven) {
    struct Case {
        const char* value;
        std::optional<unsigned> seed;
        bool refused;
    } cases[] = {
        {"1234", 1234u, false},
        {"0", 0u, false},
        {"4294967295", 4294967295u, false},
        {"", std::nullopt, false},
        {"4294967296", std::nullopt, true},
        {"-1", std::nullopt, true},
        {"12ab", std::nullopt, true},
        {" 12", std::nullopt, true},
        {"seed", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env(kSeedVariable, c.value);
        const SeedSetting s = seed_from_environment();
        EXPECT_EQ(s.seed, c.seed);
        // A missing seed alone does not tell a malformed value from one that was not given; only a
        // non-empty error marks a refusal.
        EXPECT_EQ(!s.error.empty(), c.refused) << s.error;
    }
    ScopedEnv unset = ScopedEnv::unset(kSeedVariable);
    EXPECT_EQ(seed_from_environment().seed, std::nullopt);
}

TEST(TestSeed, AGivenSeedIsUsedAndNamedInFailures) {
    ScopedEnv env(kSeedVariable, "987654");
    const TestSeed seed;
    EXPECT_EQ(seed.value(), 987654u);
    EXPECT_EQ(seed.text(), "random seed 987654 (repeat with TV_TEST_SEED=987654)");
    // The failure's own message holds no seed, so the expected text has to come from the live
    // `seed` object.
    EXPECT_NONFATAL_FAILURE(ADD_FAILURE() << "a failure", "TV_TEST_SEED=987654");
}

TEST(TestSeed, AMalformedSeedFailsTheTest) {
    ScopedEnv env(kSeedVariable, "twelve");
    // The object is built inside the macro's statement so that the failure it raises is caught and
    // matched here instead of failing this test.
    EXPECT_NONFATAL_FAILURE({ const TestSeed seed; }, "TV_TEST_SEED=\"twelve\" is not a seed");
}

}  // namespace
}  // namespace tv::test
