// What the Encoding Standard says that the oracle cannot show: the
// replacement decoder (TextDecoder refuses it), the "decode" hook's byte
// order marks, names, and that no input can make a decoder write outside
// valid UTF-8.
#include <gtest/gtest.h>

#include "common/text/decode.hpp"
#include "common/text/encoding.hpp"

namespace tv::text {
namespace {

using std::string_literals::operator""s;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(TextRules, ReplacementDecoderGivesOneErrorForAnyInput) {
    EXPECT_EQ(decode_without_bom(Encoding::replacement, ""), "");
    EXPECT_EQ(decode_without_bom(Encoding::replacement, "a"), kFFFD);
    EXPECT_EQ(decode_without_bom(Encoding::replacement, "<html>\x80\xff and more"), kFFFD);
}

TEST(TextRules, ByteOrderMarkOverridesTheFallbackAndIsDropped) {
    struct Case {
        std::string bytes;
        Encoding fallback;
        Encoding used;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBF" "caf\xC3\xA9", Encoding::Shift_JIS, Encoding::UTF_8, "caf\xC3\xA9"},
        {"\xFE\xFF\x00\x41\x20\xAC"s, Encoding::windows_1252, Encoding::UTF_16BE, "A\xE2\x82\xAC"},
        {"\xFF\xFE\x41\x00"s, Encoding::UTF_8, Encoding::UTF_16LE, "A"},
        {"\xFF\xFE", Encoding::UTF_8, Encoding::UTF_16LE, ""},
        {"\xEF\xBB", Encoding::windows_1252, Encoding::windows_1252, "\xC3\xAF\xC2\xBB"},
        {"caf\xE9", Encoding::windows_1252, Encoding::windows_1252, "caf\xC3\xA9"},
        // A second mark after the first is text.
        {"\xEF\xBB\xBF\xEF\xBB\xBF", Encoding::UTF_8, Encoding::UTF_8, "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.bytes, c.fallback);
        EXPECT_EQ(d.encoding, c.used) << c.bytes;
        EXPECT_EQ(d.text, c.text) << c.bytes;
    }
}

TEST(TextRules, NamesAndLabelLookup) {
    EXPECT_EQ(encoding_name(Encoding::Shift_JIS), "Shift_JIS");
    EXPECT_EQ(encoding_name(Encoding::UTF_8), "UTF-8");
    EXPECT_EQ(encoding_name(Encoding::ISO_8859_8_I), "ISO-8859-8-I");
    EXPECT_EQ(encoding_for_label("latin1"), Encoding::windows_1252);
    EXPECT_EQ(encoding_for_label("ISO-8859-1"), Encoding::windows_1252);
    EXPECT_EQ(encoding_for_label("ascii"), Encoding::windows_1252);
    EXPECT_EQ(encoding_for_label("utf-16"), Encoding::UTF_16LE);
    EXPECT_EQ(encoding_for_label("x-sjis"), Encoding::Shift_JIS);
    EXPECT_EQ(encoding_for_label("gb2312"), Encoding::GBK);
    EXPECT_FALSE(encoding_for_label("utf-8\x0b"));  // vertical tab is not ASCII white space
    EXPECT_FALSE(encoding_for_label(std::string("utf-8\0", 6)));
    EXPECT_FALSE(encoding_for_label(std::string(1000, 'a')));
}

// Every decoder over adversarial byte soup: the output must be valid UTF-8
// without surrogates, whatever the input (the buffer bound is exercised too).
TEST(TextRules, OutputIsAlwaysValidUtf8) {
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    std::vector<std::string> inputs = {std::string(4096, '\x1b'), std::string(4096, '\xff'), std::string(4096, '\x81'),
                                       std::string(4095, '\x8f')};
    for (int k = 0; k < 16; ++k) {
        std::string s;
        for (int i = 0; i < 4096; ++i) s.push_back(next());
        inputs.push_back(s);
    }
    std::string escapes;
    for (int i = 0; i < 1000; ++i) escapes += "\x1b$\x1b(\x1b$B\x1b";
    inputs.push_back(escapes);
    for (std::size_t e = 0; e < kEncodingCount; ++e) {
        const auto enc = static_cast<Encoding>(e);
        for (const auto& in : inputs) {
            const std::string out = decode_without_bom(enc, in);
            EXPECT_LE(out.size(), in.size() * 3 + 3);
            // Re-decoding valid UTF-8 as UTF-8 changes nothing.
            EXPECT_EQ(decode_without_bom(Encoding::UTF_8, out), out) << encoding_name(enc);
        }
    }
}

}  // namespace
}  // namespace tv::text
