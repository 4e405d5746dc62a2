// require_test_session() outside the throw-away session stops the whole test
// process before the test can go on to touch the real keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/env.hpp"
#include "support/session.hpp"

namespace tv::test {
namespace {

// What a keyring test does first: the guard, then its work.
[[noreturn]] void guarded_test_body() {
    require_test_session();
    std::fputs("the test went on\n", stderr);
    std::_Exit(0);
}

TEST(SessionGuard, OutsideTheSessionTheTestProcessStops) {
    ScopedEnv outside = ScopedEnv::unset("TESSIVANE_TEST_SESSION");
    EXPECT_EXIT(guarded_test_body(), ::testing::ExitedWithCode(1), "run under tests/rig/session");
}

TEST(SessionGuard, InsideTheSessionTheTestGoesOn) {
    ScopedEnv inside("TESSIVANE_TEST_SESSION", "1");
    EXPECT_EXIT(guarded_test_body(), ::testing::ExitedWithCode(0), "the test went on");
}

}  // namespace
}  // namespace tv::test
