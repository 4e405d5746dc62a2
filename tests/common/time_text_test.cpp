/*
 * Checks that the UTC time text keeps only the fraction digits it needs, by adding offsets to one
 * fixed second: 123456780ns loses its last zero and gives .12345678, and no offset leaves no
 * point.
 */
#include <gtest/gtest.h>
#include <chrono>

#include "common/time_text.hpp"

namespace {

TEST(TimeText, Rfc3339TrimsTheFraction) {
    using namespace std::chrono;
    const auto base = sys_days{2025y / 3 / 4} + 9h + 11min + 12s;
    const struct {
        nanoseconds extra;
        const char* want;
    } cases[] = {
        {0ns, "2025-03-04T09:11:12Z"},
        {500ms, "2025-03-04T09:11:12.5Z"},
        {1ns, "2025-03-04T09:11:12.000000001Z"},
        {123456780ns, "2025-03-04T09:11:12.12345678Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tv::rfc3339_utc(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.extra))), c.want);
    }
}

}  // namespace
