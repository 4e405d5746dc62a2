// The strict JSON reader: what it accepts, how it keeps number kinds, and
// every refusal with its position.
#include <gtest/gtest.h>

#include <string>

#include "common/strict_json.hpp"

namespace tv::json {
namespace {

TEST(StrictJson, AcceptsStandardDocuments) {
    auto doc = read_strict(R"( {"a":[1,-2,3.5,true,false,null,"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"],"b":{}} )");
    ASSERT_TRUE(doc) << doc.error().text();
    const auto& a = (*doc)["a"];
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_EQ(a[6].get<std::string>(), "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE((*doc)["b"].is_object());
    // Integers too large for 64 bits are kept as numbers, not truncated.
    auto big = read_strict("18446744073709551616");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_number_float());
    EXPECT_EQ(read_strict("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(read_strict("\"\xE2\x82\xAC\"")->get<std::string>(), "\xE2\x82\xAC");
    // A negative zero is no integer.
    EXPECT_TRUE(read_strict("-0")->is_number_float());
    EXPECT_TRUE(read_strict("0")->is_number_unsigned());
}

TEST(StrictJson, RefusesWithAReasonAndAPosition) {
    struct Case {
        std::string text;
        std::string expected;  // part of the error text
    };
    const Case cases[] = {
        {"", "unexpected end of input, expected a value at line 1, column 1"},
        {"{\"a\":1,\"a\":2}", "duplicate key \"a\" at line 1, column 8"},
        {"[{\"x\":{\"k\":1,\n\"k\":2}}]", "duplicate key \"k\" at line 2, column 1"},
        {"[1,]", "unexpected ']', expected a value at line 1, column 4"},
        {"{\"a\":1,}", "expected a string key"},
        {"{\"a\" 1}", "expected ':'"},
        {"01", "leading zero"},
        {"-", "expected a digit"},
        {"1.", "expected a digit after '.'"},
        {"1e", "expected a digit in the exponent"},
        {"1e999", "number out of range"},
        {"tru", "invalid literal"},
        {"\"a\nb\"", "control character byte 0x0a in a string at line 1, column 3"},
        {"\"abc", "unterminated string at line 1, column 1"},
        {"\"\\x\"", "invalid escape \\x"},
        {"\"\\u12G4\"", "invalid hex digit"},
        {"\"\\udc00\"", "lone low surrogate"},
        {"\"\\ud800x\"", "high surrogate not followed"},
        {"\"\xC0\x80\"", "invalid UTF-8"},       // overlong
        {"\"\xED\xA0\x80\"", "invalid UTF-8"},   // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8"},  // above U+10FFFF
        {"\"\xE2\x82\"", "invalid UTF-8"},       // cut short
        {"{} {}", "trailing characters after the value: '{' at line 1, column 4"},
        {"'a'", "unexpected ''', expected a value"},
        {std::string(200, '['), "nesting deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = read_strict(c.text);
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().text().find(c.expected), std::string::npos) << doc.error().text();
    }
}

// Long plain runs are passed over many characters at a time: a special
// character at any offset within such a run is still seen and handled.
TEST(StrictJson, SpecialCharactersAnywhereInALongString) {
    struct Case {
        std::string inside;     // put into a run of plain characters
        std::string value;      // what it reads as; empty: refused
        std::string error;      // part of the refusal, before the column
    };
    const Case cases[] = {
        {"\\n", "\n", ""},
        {"\\\"", "\"", ""},
        {"\xC3\xA9", "\xC3\xA9", ""},
        {"\x7F", "\x7F", ""},
        {" ", " ", ""},
        {"!", "!", ""},
        {"#", "#", ""},
        {"[", "[", ""},
        {"]", "]", ""},
        {"\x01", "", "control character byte 0x01 in a string at line 1, column "},
        {"\x1F", "", "control character byte 0x1f in a string at line 1, column "},
        {"\xFF", "", "invalid UTF-8"},
        {"\xC3", "", "invalid UTF-8"},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string before(at, 'a'), after(40 - at, 'b');
            const std::string text = "\"" + before + c.inside + after + "\"";
            SCOPED_TRACE(text);
            auto doc = read_strict(text);
            auto members = read_strict_members("{\"k\":" + text + "}");
            if (c.error.empty()) {
                ASSERT_TRUE(doc) << doc.error().text();
                EXPECT_EQ(doc->get<std::string>(), before + c.value + after);
                ASSERT_TRUE(members) << members.error().text();
                continue;
            }
            ASSERT_FALSE(doc);
            ASSERT_FALSE(members);
            EXPECT_NE(doc.error().text().find(c.error), std::string::npos) << doc.error().text();
            if (c.error.back() == ' ') {
                EXPECT_NE(doc.error().text().find(c.error + std::to_string(at + 2)), std::string::npos)
                    << doc.error().text();
            }
        }
    }
    // A run that ends in the middle of a block, unterminated.
    for (std::size_t n = 0; n < 40; ++n) {
        auto doc = read_strict("\"" + std::string(n, 'a'));
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().text().find("unterminated string at line 1, column 1"), std::string::npos);
    }
}

TEST(StrictJson, PositionsCountLinesAndBytes) {
    EXPECT_EQ(describe_position("ab\ncd\n", 0), "line 1, column 1");
    EXPECT_EQ(describe_position("ab\ncd\n", 4), "line 2, column 2");
    EXPECT_EQ(describe_position("ab\ncd\n", 6), "line 3, column 1");
}

}  // namespace
}  // namespace tv::json
