/*
 * Checks that an error keeps the identity of the sentinel it began with through prefixing and
 * wrapping, and that this identity, not equal text, decides a match.
 */
#include <gtest/gtest.h>

#include "common/error.hpp"

namespace {

constexpr tv::Sentinel kBadThing{"updater: bad thing"};
constexpr tv::Sentinel kOtherThing{"updater: bad thing"};  // same text, other identity

TEST(Error, SentinelIdentitySurvivesWrapping) {
    tv::Error base(kBadThing);
    auto once = tv::Error::prefixed("check: ", base);
    auto twice = tv::Error::wrapped("outer (" + once.text() + ")", once);
    EXPECT_EQ(twice.text(), "outer (check: updater: bad thing)");
    EXPECT_TRUE(twice.is(kBadThing));
    EXPECT_FALSE(twice.is(kOtherThing));
    // The cause is the error wrapped last, with its prefix, not the innermost one. The assertion
    // guards the dereference below.
    ASSERT_NE(twice.cause(), nullptr);
    EXPECT_EQ(twice.cause()->text(), "check: updater: bad thing");
}

TEST(Error, PlainErrorsMatchNoSentinel) {
    tv::Error e("updater: bad thing");
    EXPECT_FALSE(e.is(kBadThing));
    EXPECT_EQ(e.cause(), nullptr);
}

TEST(Error, ResultCarriesError) {
    auto f = []() -> tv::Result<int> { return tv::fail(kBadThing); };
    auto r = f();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(kBadThing));
}

}  // namespace
