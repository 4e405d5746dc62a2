// The state blob: exact text, tolerant reading, every refusal, and that
// entry order never matters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/state.hpp"
#include "agent/state_blob.hpp"

namespace tv::agent {
namespace {

using Map = mls::MemoryStorage::Map;

Map unpack(std::string_view text) {
    Map m;
    auto s = unpack_state_blob(text, m);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return m;
}

std::string pack(const Map& m) {
    mls::MemoryStorage store;
    store.unsynchronized_map() = m;
    return std::string(as_chars(pack_state_blob(store)));
}

TEST(StateBlob, ExactTextOfSmallKeystores) {
    EXPECT_EQ(pack({}), "[]");
    EXPECT_EQ(pack({{{65, 66}, {7}}}), "[[[65,66],[7]]]");
    EXPECT_EQ(pack({{{}, {}}}), "[[[],[]]]");
    EXPECT_EQ(pack({{{0, 9, 10, 99, 100, 255}, {1}}}), "[[[0,9,10,99,100,255],[1]]]");
    EXPECT_TRUE(unpack("[]").empty());
}

TEST(StateBlob, RoundTripsEveryByteValue) {
    Map m;
    for (int i = 0; i < 300; ++i) {
        Bytes k = {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256)};
        Bytes v(static_cast<std::size_t>(i), static_cast<std::uint8_t>(255 - i % 256));
        for (std::size_t j = 0; j < v.size(); ++j) v[j] = static_cast<std::uint8_t>((j * 7 + i) % 256);
        m.emplace(std::move(k), std::move(v));
    }
    const std::string text = pack(m);
    EXPECT_EQ(unpack(text), m);
    // An independent reader sees the same pairs.
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc.size(), m.size());
    for (const auto& pair : doc) {
        ASSERT_EQ(pair.size(), 2u);
        const auto k = pair[0].get<Bytes>();
        ASSERT_TRUE(m.contains(k));
        EXPECT_EQ(pair[1].get<Bytes>(), m.at(k));
    }
}

TEST(StateBlob, EntryOrderDoesNotMatter) {
    const Map forward = unpack("[[[1],[10]],[[2],[20]],[[3],[30]]]");
    const Map backward = unpack("[[[3],[30]],[[2],[20]],[[1],[10]]]");
    EXPECT_EQ(forward, backward);
    // Repacking may reorder entries; it still reads back to the same keystore.
    EXPECT_EQ(unpack(pack(backward)), forward);
}

TEST(StateBlob, WhiteSpaceAnywhereAndLaterKeyWins) {
    EXPECT_EQ(unpack(" \n[ [ [ 65 ,66 ] ,\t[ 7 ] ] ,\r\n[[65,66],[8]] ] \n"), (Map{{{65, 66}, {8}}}));
}

TEST(StateBlob, MalformedBlobsAreRefusedWithTheirPosition) {
    const char* cases[] = {
        "",                       // nothing
        "[",                      // "[" alone
        "{}",                     // not an array
        "null",                   //
        "hello",                  // not JSON
        "[[1,2,3]]",              // element of three numbers
        "[[[1]]]",                // pair with one element
        "[[[1],[2],[3]]]",        // pair with three
        "[[[256],[1]]]",          // above a byte
        "[[[1000000000000],[1]]]",  // far above
        "[[[01],[1]]]",           // leading zero
        "[[[-1],[1]]]",           // negative
        "[[[1.0],[1]]]",          // fraction
        "[[[1e2],[1]]]",          // exponent
        "[[[\"a\"],[1]]]",        // string byte
        "[[[1],[2]],]",           // trailing comma
        "[[[1],[2]]",             // unclosed
        "[[[1],[2]]] x",          // trailing garbage
        "[[[1,],[2]]]",           // empty slot in a byte array
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Map m;
        auto s = unpack_state_blob(text, m);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().text().find("line 1, column "), std::string::npos) << s.error().text();
    }
}

// Byte arrays as this program writes them are read in one go; any other
// spelling of the same array reads the same, and a fault in either is
// described at the same place.
TEST(StateBlob, CompactAndSpacedArraysReadAlikeAndFaultsKeepTheirPosition) {
    const Map expected{{{1}, {0, 9, 10, 99, 100, 255}}, {{}, {}}};
    EXPECT_EQ(unpack("[[[1],[0,9,10,99,100,255]],[[],[]]]"), expected);
    EXPECT_EQ(unpack("[[[1],[0 ,9, 10,99,100 ,255 ]],[[ ],[]]]"), expected);
    EXPECT_EQ(unpack("[[[1],[0,\n9,10,99,100,255]],[[],[\t]]]"), expected);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[[[1],[1,2,256]]]", "number 256 is larger than a byte (255) at line 1, column 12"},
        {"[[[1],[1,1234]]]", "number 1234 is larger than a byte (255) at line 1, column 10"},
        {"[[[1],[1,012]]]", "number with a leading zero at line 1, column 10"},
        {"[[[1],[1,,2]]]", "expected a byte value 0-255 at line 1, column 10"},
        {"[[[1],[1,2,]]]", "expected a byte value 0-255 at line 1, column 12"},
        {"[[[1],[1,-2]]]", "negative number where a byte value 0-255 is expected at line 1, column 10"},
        {"[[[1],[1,2.5]]]", "fractional number where a byte value 0-255 is expected at line 1, column 10"},
        {"[[[1],[1,2", "unexpected end of input, expected ',' or ']' in a byte array at line 1, column 11"},
        {"[[[1],[1,2[]]]", "expected ',' or ']' in a byte array at line 1, column 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Map m;
        auto s = unpack_state_blob(c.text, m);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

TEST(StateBlob, LoadStateNamesKeystoreFailures) {
    mls::MemoryStorage store;
    const std::string bad = "[[[256],[1]]]";
    auto s = load_state(Bytes(bad.begin(), bad.end()), store);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text().rfind("keystore (de)serialization failed: ", 0), 0u) << s.error().text();
    EXPECT_EQ(store.size(), 0u);

    ASSERT_TRUE(load_state(std::nullopt, store));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(as_chars(save_state(store)), "[]");
}

}  // namespace
}  // namespace tv::agent
