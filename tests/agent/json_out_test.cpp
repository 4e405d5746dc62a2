// The agent's object writer: byte-order keys whatever the insertion order,
// escaping, and output that stays valid JSON even for bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/json_out.hpp"
#include "common/base64.hpp"
#include "common/strict_json.hpp"

namespace tv::agent {
namespace {

// Compares the agent's JSON text with exact expected strings, so a change in key order, spacing or
// number form fails. The object test chains calls of the different value kinds into finish(),
// while the other two call the free helpers that append to a string the caller owns. Escaped
// strings also go through the strict reader, and base64 text is checked against the common
// encoder.
TEST(JsonOut, KeysInByteOrderAndEveryValueKind) {
    const std::string text = JsonObject()
                                 .text("state_b", "s")
                                 .optional_bytes("plaintext", std::nullopt)
                                 .bytes("Key", Bytes{0xFF, 0x00})
                                 .number("epoch", 18446744073709551615ULL)
                                 .boolean("has_group", false)
                                 .text_list("ids", std::vector<std::string>{"a", "b"})
                                 .optional_bytes("empty", Bytes{})
                                 .finish();
    // An absent byte value gives null, but a present one of zero length gives "". The epoch is
    // 2^64 - 1, which would be rounded if it passed through a double.
    EXPECT_EQ(text,
              R"({"Key":"/wA=","empty":"","epoch":18446744073709551615,"has_group":false,"ids":["a","b"],)"
              R"("plaintext":null,"state_b":"s"})");
    EXPECT_EQ(JsonObject().finish(), "{}");
}

TEST(JsonOut, StringsAreEscapedAndAlwaysValid) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Invalid input gives one U+FFFD (EF BF BD) per offending byte, so the two-byte cut sequence
    // yields two and the three-byte surrogate yields three.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t\x01\x1f", R"("\b\f\n\r\t\u0001\u001f")"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},          // stray byte
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},     // cut sequence
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(json::read_strict(out));
    }
}

TEST(JsonOut, Base64MatchesTheCommonCodecAtEveryTailLength) {
    Bytes data;
    // Lengths 0 to 9 meet each remainder modulo 3, hence no padding, one "=" and two.
    for (int n = 0; n < 10; ++n) {
        // The leading "x" shows that the helper adds to the string and does not replace it.
        std::string out = "x";
        append_base64(out, data);
        EXPECT_EQ(out, "x" + base64::encode(data));
        data.push_back(static_cast<std::uint8_t>(0xF7 * n + 3));
    }
}

}  // namespace
}  // namespace tv::agent
