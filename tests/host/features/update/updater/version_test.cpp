// Version texts: exactly three non-negative integers, compared as numbers.
#include <gtest/gtest.h>

#include "host/features/update/updater/version.hpp"

namespace tv::host::updater {
namespace {

// Pins down which version texts parse, how two versions are ordered, and the exact error for a
// text that does not parse. Each test walks a table through parse_version or compare_versions, so
// one row holds one rule. The comparison test also checks that an error quotes the text at fault.
TEST(UpdaterVersion, ParsesOrSaysWhichPartIsWrong) {
    struct Case {
        const char* text;
        const char* want;  // "a.b.c" or the error text
    };
    // An empty text still splits into one empty part, hence "got 1". The 20-digit part is too
    // large for a 64-bit integer and is refused, not wrapped.
    const Case cases[] = {
        {"1.0.2", "1.0.2"},
        {" 1.0.10\n", "1.0.10"},  // trimmed as a whole
        {"0.0.0", "0.0.0"},
        {"+1.0.3", "1.0.3"},   // a sign is part of a signed integer
        {"1.-0.0", "1.0.0"},   // minus zero is not negative
        {"01.002.0003", "1.2.3"},
        {"1.2", "expected 3 dot-separated parts, got 2"},
        {"1.2.3.4", "expected 3 dot-separated parts, got 4"},
        {"", "expected 3 dot-separated parts, got 1"},
        {"1.2.3-beta", "invalid segment \"3-beta\""},
        {"v1.2.3", "invalid segment \"v1\""},
        {"1.-1.0", "invalid segment \"-1\""},
        {"1. 2.3", "invalid segment \" 2\""},  // parts are not trimmed
        {"1..3", "invalid segment \"\""},
        {"x.y.3", "invalid segment \"x\""},  // the first bad part decides
        {"1.2.99999999999999999999", "invalid segment \"99999999999999999999\""},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        // Success and failure become one string, so a single comparison serves both kinds of row.
        std::string got = v ? std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2])
                            : v.error().text();
        EXPECT_EQ(got, c.want) << "text: \"" << c.text << "\"";
    }
}

TEST(UpdaterVersion, ComparesAsNumbersAndNamesTheTextThatFailed) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // The leftmost difference decides: 2.0.0 is above 1.99.99 whatever follows.
    const Case cases[] = {
        {"1.0.9", "1.0.10", -1}, {"1.0.10", "1.0.9", 1}, {"1.0.2", "1.0.2", 0}, {"1.0.2", " 1.0.2\n", 0},
        {"2.0.0", "1.99.99", 1}, {"1.2.0", "1.10.0", -1}, {"0.9.9", "1.0.0", -1},
    };
    for (const auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
    }
    auto bad_b = compare_versions("1.0.2", "1.2");
    ASSERT_FALSE(bad_b);
    EXPECT_EQ(bad_b.error().text(), "parse version \"1.2\": expected 3 dot-separated parts, got 2");
    // Both texts are bad here, and the error names the first.
    auto bad_a = compare_versions("v1.0.2", "x");
    ASSERT_FALSE(bad_a);
    EXPECT_EQ(bad_a.error().text(), "parse version \"v1.0.2\": invalid segment \"v1\"");
}

}  // namespace
}  // namespace tv::host::updater
