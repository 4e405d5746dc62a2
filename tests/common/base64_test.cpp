#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The kernels against a reference codec written symbol by symbol, the
// plainest reading of RFC 4648 with canonical padding: what the kernels
// must agree with, byte for byte and text for text.
namespace tv::base64 {
namespace {

std::string reference_encode(ByteView data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (n > 1) v |= std::uint32_t{data[i + 1]} << 8;
        if (n > 2) v |= data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return out;
}

std::optional<Bytes> reference_decode(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = !last || text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k >= 4 - pad ? 0 : value(text[i + k]);
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Every test of the kernels runs with each one this processor has: the
// portable one always, the vector one where it can run.
std::vector<Kernel> kernels_here() {
    std::vector<Kernel> kernels{Kernel::portable};
    if (kernel_available(Kernel::avx2)) kernels.push_back(Kernel::avx2);
    return kernels;
}

const char* kernel_name(Kernel kernel) { return kernel == Kernel::avx2 ? "avx2" : "portable"; }

TEST(Base64Kernels, MatchTheReferenceAtEveryTailLength) {
    for (const auto kernel : kernels_here()) {
        SCOPED_TRACE(kernel_name(kernel));
        Bytes data;
        for (int n = 0; n < 10; ++n) {
            std::string out = "x";
            append(out, data, kernel);
            EXPECT_EQ(out, "x" + reference_encode(data));
            // Every byte value in every position of a group of three.
            Bytes all;
            for (int v = 0; v < 256 * 3 + n; ++v) all.push_back(static_cast<std::uint8_t>(v * 85 / 3 + v / 256));
            std::string long_out;
            append(long_out, all, kernel);
            EXPECT_EQ(long_out, reference_encode(all));
            EXPECT_EQ(decode_canonical(long_out, kernel), std::optional<Bytes>(all));
            EXPECT_EQ(decode_canonical(out.substr(1), kernel), std::optional<Bytes>(data));
            data.push_back(static_cast<std::uint8_t>(0xF7 * n + 3));
        }
    }
}

// The kernels against the reference over random data of every length up
// to a few vector blocks, each text also decoded with one random character
// replaced (by anything, a symbol or not) and cut at a random length.
TEST(Base64Kernels, AgreeWithTheReferenceOnRandomInputs) {
    std::mt19937 rng(20261215);
    const auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
    for (std::size_t n = 0; n < 300; ++n) {
        Bytes data(n);
        for (auto& b : data) b = byte();
        const std::string expected = reference_encode(data);
        for (const auto kernel : kernels_here()) {
            SCOPED_TRACE(std::string(kernel_name(kernel)) + " at " + std::to_string(n) + " bytes");
            std::string prefixed = "[";
            append(prefixed, data, kernel);
            ASSERT_EQ(prefixed, "[" + expected);
            ASSERT_EQ(decode_canonical(expected, kernel), std::optional<Bytes>(data));
            for (int round = 0; round < 8 && !expected.empty(); ++round) {
                std::string text = expected;
                text[rng() % text.size()] = static_cast<char>(byte());
                const std::string cut = expected.substr(0, rng() % expected.size());
                for (const std::string& t : {text, cut}) {
                    const auto reference = reference_decode(t);
                    const auto fast = decode_canonical(t, kernel);
                    ASSERT_EQ(fast.has_value(), reference.has_value()) << t;
                    if (reference) {
                        EXPECT_EQ(*fast, *reference);
                    }
                }
            }
        }
    }
}

// Every one of the 256 byte values in places the vector kernel reads (each
// lane's first and last, a second block) and in the tails it leaves: the
// symbols decode to their values, everything else is refused.
TEST(Base64Kernels, DecodeTakesExactlyTheSixtyFourSymbolsAnywhere) {
    Bytes data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 73 + 5);
    const std::string good = reference_encode(data);  // 136 symbols: four blocks of 32, then a tail
    const std::size_t positions[] = {0, 15, 16, 31, 32, 63, 100, 127, 128, 131};
    for (const auto kernel : kernels_here()) {
        for (const std::size_t at : positions) {
            for (int c = 0; c < 256; ++c) {
                std::string text = good;
                text[at] = static_cast<char>(c);
                SCOPED_TRACE(std::string(kernel_name(kernel)) + " at " + std::to_string(at) + ", byte " +
                             std::to_string(c));
                const auto reference = reference_decode(text);
                const auto fast = decode_canonical(text, kernel);
                ASSERT_EQ(fast.has_value(), reference.has_value());
                if (reference) {
                    EXPECT_EQ(*fast, *reference);
                }
            }
        }
    }
}

// The one-pass decoder takes exactly what the reference takes, and decode
// gives the reason for everything else.
TEST(Base64Kernels, DecodeRefusesWhatTheReferenceRefuses) {
    const char* cases[] = {
        "",      "AA==",     "AAE=",     "AAEC",     "AAECAw==", "/+9a",                  // valid
        "A",     "AA",       "AAE",      "AAECA",                                        // length
        "AB==",  "AAF=",                                                                 // stray bits
        "A===",  "====",     "AA=A",     "AA==AAAA", "=AAA",                             // misplaced padding
        "A-E=",  "AA_A",     "AA A",     "AA\nA",   "\x80" "AAA", "AAAA\n",              // foreign symbols
    };
    const auto expect_same = [](const std::string& text) {
        SCOPED_TRACE(text);
        const auto reference = reference_decode(text);
        const auto decoded = decode(text);
        ASSERT_EQ(decoded.has_value(), reference.has_value());
        if (reference) {
            EXPECT_EQ(*decoded, *reference);
        } else {
            EXPECT_FALSE(decoded.error().text().empty());
        }
        for (const auto kernel : kernels_here()) {
            SCOPED_TRACE(kernel_name(kernel));
            const auto fast = decode_canonical(text, kernel);
            ASSERT_EQ(fast.has_value(), reference.has_value());
            if (reference) {
                EXPECT_EQ(*fast, *reference);
            }
        }
    };
    for (const char* text : cases) expect_same(text);
    // Long texts (groups decoded several at a time) with one foreign or
    // misplaced character at every position, and cut at every length.
    Bytes data(61);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string good = reference_encode(data);
    expect_same(good);
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const char bad : {'-', '_', '=', ' ', '\n', '\x80', '\0'}) {
            std::string text = good;
            text[at] = bad;
            expect_same(text);
        }
        expect_same(good.substr(0, at));
    }
}

}  // namespace
}  // namespace tv::base64
