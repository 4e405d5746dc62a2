// Our decoders against an independent one: fixtures/decoder_oracle.json holds
// what chromium's TextDecoder made of the same bytes (make_fixtures.mjs).
// Where the oracle and the Encoding Standard disagree, the standard wins; each
// such place is listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/text/decode.hpp"
#include "common/text/encoding.hpp"

namespace tv::text {
namespace {

// Parsed on the first call and kept for the whole run, so the three tests share one document. If
// the fixture cannot be opened the text is empty, and parse throws instead of giving an empty
// document.
const nlohmann::json& oracle() {
    static const nlohmann::json doc = [] {
        std::ifstream in(TV_TEXT_FIXTURES "/decoder_oracle.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::json::parse(ss.str());
    }();
    return doc;
}

// Takes two digits per byte: "c38a" becomes the bytes C3 8A. An odd digit at the end is dropped.
std::string from_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The loop reads unsigned char because a signed byte above 0x7f would index before the digits:
// 0xc3 gives 12 and 3, hence "c3".
std::string to_hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// 32-bit FNV-1a. The unsigned product wraps modulo 2^32, which the hash relies on, and the XOR
// must come before the multiplication to match the fixture's numbers.
std::uint32_t fnv1a(std::string_view s) {
    std::uint32_t h = 0x811c9dc5u;
    for (unsigned char c : s) h = (h ^ c) * 0x01000193u;
    return h;
}

// The same streams make_fixtures.mjs builds (sweepBytes there).
std::string sweep_bytes(const std::string& kind, int row, const std::vector<int>& skip) {
    std::string out;
    auto push = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) out.push_back(static_cast<char>(b));
    };
    // Up to 256 two-byte units, 512 bytes in all, less the second bytes listed in skip.
    if (kind == "pairs" || kind == "utf16") {
        for (int t = 0; t < 256; ++t) {
            if (std::find(skip.begin(), skip.end(), t) == skip.end()) push({row, t});
        }
    } else if (kind == "pairs-no-digits") {
        // In gb18030 a second byte 0x30 to 0x39 opens a four-byte sequence, which would swallow
        // the start of the next pair; the gb-four sweep covers those.
        for (int t = 0; t < 256; ++t) {
            if (t < 0x30 || t > 0x39) push({row, t});
        }
    } else if (kind == "gb-four") {
        // 10 * 5 * 10 = 500 sequences per row, with the third byte only sampled between its limits
        // 0x81 and 0xfe.
        for (int b2 = 0x30; b2 <= 0x39; ++b2) {
            for (int b3 : {0x81, 0x82, 0x99, 0xa0, 0xfe}) {
                for (int b4 = 0x30; b4 <= 0x39; ++b4) push({row, b2, b3, b4});
            }
        }
    } else if (kind == "eucjp-0212") {
        for (int t = 0; t < 256; ++t) push({0x8f, row, t});
    } else if (kind == "iso2022jp-0208") {
        // ESC $ B switches the decoder to JIS X 0208; without it the pairs would be read as single
        // ASCII characters. ESC ( B switches back at the end.
        push({0x1b, 0x24, 0x42});
        for (int t = 0x21; t <= 0x7e; ++t) push({row, t});
        push({0x1b, 0x28, 0x42});
    } else if (kind == "utf8") {
        // The two fixed bytes make each lead meet sequences that are complete, too long or broken:
        // after E2 82 BF, a whole character, the 80 is a stray byte.
        for (int t = 0; t < 256; ++t) push({row, t, 0xbf, 0x80});
    } else {
        ADD_FAILURE() << "unknown sweep kind " << kind;
    }
    return out;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so an unknown label records a
// failure and UTF-8 lets the loop go on.
Encoding encoding_of(const std::string& label) {
    auto e = encoding_for_label(label);
    EXPECT_TRUE(e) << label;
    return e.value_or(Encoding::UTF_8);
}

TEST(TextOracle, EveryLabelNamesWhatTheOracleSays) {
    int checked = 0;
    for (const auto& probe : oracle().at("labels")) {
        const std::string label = probe.at("label");
        const auto ours = encoding_for_label(label);
        if (probe.at("encoding").is_null()) {
            // TextDecoder refuses the replacement encoding's labels by its own
            // rule; the standard maps them to "replacement".
            if (ours) {
                EXPECT_EQ(*ours, Encoding::replacement) << "label " << nlohmann::json(label);
            }
            continue;
        }
        ASSERT_TRUE(ours) << "label " << nlohmann::json(label);
        EXPECT_EQ(lower(encoding_name(*ours)), probe.at("encoding").get<std::string>()) << nlohmann::json(label);
        ++checked;
    }
    // Keeps a fixture with an empty or shortened label list from passing with little compared.
    EXPECT_GT(checked, 400);
    // The loop above also accepts no result at all for labels the oracle refuses, so these six are
    // required to be known here.
    for (const char* label : {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}) {
        EXPECT_EQ(encoding_for_label(label), Encoding::replacement) << label;
    }
}

// Where the standard and the oracle part ways: (label, case) -> what the
// standard's algorithm gives, as UTF-8 hex.
struct StandardWins {
    const char* label;
    const char* name;
    const char* expected;
    const char* why;
};
// Expected bytes are lower-case hex because they are compared as text with to_hex: "c38acc84" is
// U+00CA followed by the combining U+0304.
constexpr StandardWins kStandardWins[] = {
    {"big5", "letters with a combining mark", "c38acc84" "c38acc8c" "c3aacc84" "c3aacc8c" "c38a",
     "pointers 1133, 1135, 1164 and 1166 are two code points each (a letter and a combining mark); "
     "chromium gives U+0093 and U+FFFD, Node a Private Use character"},
};

TEST(TextOracle, CasesDecodeAsTheOracleDecodesThem) {
    int standard_wins = 0;
    for (const auto& c : oracle().at("cases")) {
        const std::string label = c.at("label");
        const std::string got = decode_without_bom(encoding_of(label), from_hex(c.at("bytes")));
        std::string expected = c.at("expected");
        for (const auto& w : kStandardWins) {
            if (label == w.label && c.at("name") == w.name) {
                EXPECT_NE(expected, w.expected) << "the oracle now agrees; drop the exception: " << w.why;
                expected = w.expected;
                ++standard_wins;
            }
        }
        EXPECT_EQ(to_hex(got), expected)
            << label << ": " << c.at("name").get<std::string>() << "\n  ours:   " << got
            << "\n  expected: " << from_hex(expected);
    }
    // An exception whose label or case name no longer matches the fixture would go unnoticed; the
    // count makes that fail.
    EXPECT_EQ(standard_wins, static_cast<int>(std::size(kStandardWins)));
}

TEST(TextOracle, SweepsOverEveryLeadByteDecodeAsTheOracleDoes) {
    for (const auto& s : oracle().at("sweeps")) {
        const std::string label = s.at("label");
        const std::string kind = s.at("kind");
        const int row = s.at("row");
        const auto skip = s.value("skip", std::vector<int>{});
        const std::string got = decode_without_bom(encoding_of(label), sweep_bytes(kind, row, skip));
        // The fixture keeps only a length and a hash per sweep, so a failure tells which row
        // differs but not where in it.
        EXPECT_EQ(got.size(), s.at("length").get<std::size_t>()) << label << " " << kind << " row 0x" << std::hex << row;
        EXPECT_EQ(fnv1a(got), s.at("fnv").get<std::uint32_t>()) << label << " " << kind << " row 0x" << std::hex << row;
    }
}

}  // namespace
}  // namespace tv::text
