// The state blob: exact text, tolerant reading, every refusal, and that
// entry order never matters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// Reads `text` both ways, all values decoded and values kept as text until
// read: the outcome, the error text and the entries must be the same.
void expect_deferred_reads_as_eager(const std::string& text) {
    SCOPED_TRACE(text);
    Map eager;
    const auto e = unpack_state_blob(text, eager);
    mls::MemoryStorage store;
    const auto d = unpack_state_blob_deferred(text, store);
    ASSERT_EQ(d.has_value(), e.has_value()) << (e ? d.error().text() : e.error().text());
    if (!e) {
        EXPECT_EQ(d.error().text(), e.error().text());
        return;
    }
    Map read;
    store.for_each([&](const Bytes& k, const Bytes& v) { read.emplace(k, v); });
    EXPECT_EQ(read, eager);
    EXPECT_EQ(store.size(), eager.size());
    // What is packed reads back to the same entries, untouched values included.
    EXPECT_EQ(unpack(std::string(as_chars(pack_state_blob(store)))), eager);
}

std::string joined(const std::vector<int>& values) {
    std::string out;
    for (const int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// Values are checked many characters at a time: a fault anywhere, in any
// position within those blocks, is found and described as the character
// by character reader describes it, and everything else reads the same.
TEST(StateBlob, ValuesKeptAsTextReadAsDecodedOnes) {
    std::vector<int> every;
    for (int v = 0; v < 256; ++v) every.push_back((v * 113 + 7) % 256);
    const std::string base = "[[[1,2],[" + joined(every) + "]],[[3],[4,5]],[[6],[]]]";
    expect_deferred_reads_as_eager(base);
    const char* inserted[] = {"0", "9", "5", ",", " ", "\n", "-", "x", "]", "[", "256", "25", "300", "00", ".5"};
    for (const char* what : inserted) {
        for (std::size_t at = 0; at <= base.size(); ++at) {
            std::string text = base;
            text.insert(at, what);
            expect_deferred_reads_as_eager(text);
        }
    }
    // Arrays ending on each side of a block's end, closed well or badly.
    for (std::size_t n = 1; n <= 140; ++n) {
        const std::string ones = joined(std::vector<int>(n, 7));
        for (const char* tail : {"", ",", ",256", ",255", ",01", ",0", ",1000", ",,1"}) {
            expect_deferred_reads_as_eager("[[[1],[" + ones + tail + "]]]");
            expect_deferred_reads_as_eager("[[[1],[" + std::string(tail + (*tail == ',' ? 1 : 0)) + "," + ones + "]]]");
        }
    }
    // Every three-digit value around the byte's limit, first, inside and last.
    for (int v = 99; v <= 999; ++v) {
        expect_deferred_reads_as_eager("[[[1],[" + std::to_string(v) + "]]]");
        expect_deferred_reads_as_eager("[[[1],[1," + std::to_string(v) + ",2]]]");
    }
}

// Values kept as text are read, replaced and removed like decoded ones; the
// keystore is packed with replaced values written anew and the rest as
// they came.
TEST(StateBlob, KeystoreLoadedWithValuesAsTextWorksLikeADecodedOne) {
    const std::string text = "[[[1],[10,20]],[[2],[30]],[[3],[1 ,2]],[[4],[]],[[1],[11]]]";
    mls::MemoryStorage store;
    ASSERT_TRUE(unpack_state_blob_deferred(text, store));
    EXPECT_EQ(store.size(), 4u);
    EXPECT_EQ(store.get(Bytes{1}), (Bytes{11}));  // the later entry wins
    EXPECT_EQ(store.get(Bytes{3}), (Bytes{1, 2}));
    EXPECT_EQ(store.get(Bytes{4}), Bytes{});
    EXPECT_EQ(store.get(Bytes{5}), std::nullopt);
    store.put(Bytes{2}, Bytes{99});
    store.erase(Bytes{1});
    store.erase(Bytes{4});
    store.put(Bytes{6}, Bytes{255, 0});
    EXPECT_EQ(store.get(Bytes{2}), (Bytes{99}));
    EXPECT_EQ(store.get(Bytes{1}), std::nullopt);
    EXPECT_EQ(store.size(), 3u);
    const Map expected{{{2}, {99}}, {{3}, {1, 2}}, {{6}, {255, 0}}};
    EXPECT_EQ(unpack(std::string(as_chars(pack_state_blob(store)))), expected);

    // A compact blob nobody changed packs to the same text.
    const std::string compact = "[[[1,2,3],[0,100,255,17]]]";
    mls::MemoryStorage untouched;
    ASSERT_TRUE(unpack_state_blob_deferred(compact, untouched));
    EXPECT_EQ(as_chars(pack_state_blob(untouched)), compact);
}

TEST(StateBlob, LoadStateNamesKeystoreFailures) {
    Bytes backing;
    mls::MemoryStorage store;
    for (const std::string bad : {"[[[256],[1]]]", "[[[1],[1]],[[2],[256]]]"}) {
        SCOPED_TRACE(bad);
        auto s = load_state(Bytes(bad.begin(), bad.end()), store, backing);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text().rfind("keystore (de)serialization failed: ", 0), 0u) << s.error().text();
        EXPECT_EQ(store.size(), 0u);
    }

    ASSERT_TRUE(load_state(std::nullopt, store, backing));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(as_chars(save_state(store)), "[]");
}

}  // namespace
}  // namespace tv::agent
