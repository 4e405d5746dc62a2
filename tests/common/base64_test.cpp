#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/hex.hpp"

namespace {

using tv::Bytes;

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(tv::base64::encode(tv::as_bytes(plain)), coded);
        auto back = tv::base64::decode(coded);
        ASSERT_TRUE(back.has_value()) << coded;
        EXPECT_EQ(tv::to_string(*back), plain);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        Bytes part(all.begin(), all.begin() + static_cast<long>(n));
        auto back = tv::base64::decode(tv::base64::encode(part));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, part);
    }
}

TEST(Base64, RefusesNonCanonicalOrForeignInput) {
    const char* bad[] = {
        "Zg",        // missing padding
        "Zg=",       // short padding
        "Zh==",      // leftover bits not zero
        "Zm9=",      // leftover bits not zero (one pad)
        "Zm9v=",     // stray padding
        "Zm=v",      // padding in the middle
        "====",      // padding only
        "Zg==Zg==",  // padding before the end
        "Zm9v\n",    // line break
        "Zm-v",      // URL alphabet
        "Zm_v",      // URL alphabet
        "Zm9 ",      // space
        "A===",      // three pads
    };
    for (const char* text : bad) {
        auto r = tv::base64::decode(text);
        EXPECT_FALSE(r.has_value()) << "accepted " << text;
        if (!r) {
            EXPECT_FALSE(r.error().text().empty());
        }
    }
}

TEST(Base64, IgnoringNewlinesDropsOnlyLineBreaks) {
    auto r = tv::base64::decode_ignoring_newlines("Zm9v\r\nYmFy\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tv::to_string(*r), "foobar");
    EXPECT_FALSE(tv::base64::decode_ignoring_newlines("Zm9v YmFy").has_value());
}

TEST(Hex, EncodesLowerAndDecodesBothCases) {
    Bytes b{0x00, 0xab, 0xFF, 0x10};
    EXPECT_EQ(tv::hex::encode(b), "00abff10");
    auto back = tv::hex::decode("00ABff10");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, b);
    EXPECT_FALSE(tv::hex::decode("abc").has_value());
    EXPECT_FALSE(tv::hex::decode("zz").has_value());
}

}  // namespace
