#pragma once
// The seed of a test's random choices (kill points, pauses). A fresh one
// each run, unless TV_TEST_SEED gives it; either way it is printed and
// attached to every failure, so a failing run can be repeated exactly:
//   TV_TEST_SEED=1234 ctest -R <test>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tv::test {

inline constexpr const char* kSeedVariable = "TV_TEST_SEED";

// The seed TV_TEST_SEED gives: nullopt when unset; an error text when it is
// not a whole number that fits.
struct SeedSetting {
    std::optional<unsigned> seed;
    std::string error;
};

inline SeedSetting seed_from_environment() {
    const char* text = std::getenv(kSeedVariable);
    if (text == nullptr || *text == '\0') return {};
    const std::string_view v(text);
    unsigned seed = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seed);
    if (ec != std::errc() || end != v.data() + v.size()) {
        return {std::nullopt, std::string(kSeedVariable) + "=\"" + text + "\" is not a seed (a whole number below 2^32)"};
    }
    return {seed, ""};
}

// Chooses the seed on construction; while alive every failure names it.
class TestSeed {
public:
    TestSeed() : value_(choose()), trace_(__FILE__, __LINE__, text()) {
        std::fprintf(stderr, "%s\n", text().c_str());
    }
    TestSeed(const TestSeed&) = delete;
    TestSeed& operator=(const TestSeed&) = delete;

    unsigned value() const { return value_; }
    std::string text() const {
        return "random seed " + std::to_string(value_) + " (repeat with " + kSeedVariable + "=" +
               std::to_string(value_) + ")";
    }

private:
    static unsigned choose() {
        const SeedSetting setting = seed_from_environment();
        if (!setting.error.empty()) ADD_FAILURE() << setting.error;
        return setting.seed ? *setting.seed : std::random_device{}();
    }

    unsigned value_;
    ::testing::ScopedTrace trace_;
};

}  // namespace tv::test
