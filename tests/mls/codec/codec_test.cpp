// What the deserialization vectors don't cover: rejection of malformed input
// and the writer's nested-vector prefixes.
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "mls/codec/errors.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace {

using tv::Bytes;
using namespace tv::mls::codec;

// Dereferences the decoded result without a check, so it is meant for valid hex literals only.
Bytes H(std::string_view s) { return *tv::hex::decode(s); }

// The top two bits of the first byte give the size: 00, 01 and 10 mean one, two and four bytes,
// and 11 is reserved. In 403f the prefix 01 announces two bytes, but the value 63 would fit in
// one. 800000 announces four bytes and has three.
TEST(CodecVarint, RejectsMalformedSizes) {
    struct Case {
        const char* hex;
        const tv::Sentinel* want;
    } cases[] = {
        {"4000", &kNonMinimalVarint},      // 0 in two bytes
        {"403f", &kNonMinimalVarint},      // 63 in two bytes
        {"80000000", &kNonMinimalVarint},  // 0 in four bytes
        {"80003fff", &kNonMinimalVarint},  // 16383 in four bytes
        {"c0", &kReservedVarint},
        {"ffffffffffffffff", &kReservedVarint},
        {"", &kTruncated},
        {"40", &kTruncated},
        {"800000", &kTruncated},
    };
    for (const auto& c : cases) {
        Bytes in = H(c.hex);
        Reader r(in);
        // A marker value: a failed read must leave the caller's variable as it was.
        std::size_t n = 99;
        EXPECT_FALSE(r.varint(n)) << c.hex;
        EXPECT_EQ(n, 99u) << c.hex;
        auto s = r.status();
        ASSERT_FALSE(s) << c.hex;
        EXPECT_TRUE(s.error().is(*c.want)) << c.hex << ": " << s.error().text();
    }
}

TEST(CodecVarint, WriterRefusesOversizedLength) {
    Writer w;
    // The call itself reports nothing here. The writer keeps the error and hands it out from
    // finish(), which consumes the writer.
    w.varint(kMaxVarint + 1);
    auto out = std::move(w).finish();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(kVectorTooLong));
}

TEST(CodecReader, OpaqueShorterThanItsSizeFails) {
    // The prefix announces five bytes, but only three follow.
    Bytes in = H("05010203");
    Reader r(in);
    Bytes v;
    EXPECT_FALSE(r.opaque(v));
    EXPECT_TRUE(r.status().error().is(kTruncated));
}

TEST(CodecReader, FinishRejectsTrailingBytes) {
    Bytes in = H("0001ff");
    Reader r(in);
    std::uint16_t v = 0;
    ASSERT_TRUE(r.u16(v));
    EXPECT_EQ(v, 1);
    // The u16 took 0001 and left ff. finish() turns unread input into an error although every read
    // so far succeeded.
    auto s = r.finish();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(kTrailingBytes));
}

TEST(CodecReader, FailureInsideVectorReachesOuterReaderAndSticks) {
    // A vector of two uint16 elements whose second element is cut short.
    Bytes in = H("03000102" "07");
    Reader r(in);
    std::vector<std::uint16_t> got;
    // The prefix 03 limits the inner reader to 000102. The first element takes 0001, and the
    // second finds only 02; it must not borrow the 07 that lies behind the vector.
    EXPECT_FALSE(r.vector_each([&](Reader& s) {
        std::uint16_t x = 0;
        if (!s.u16(x)) return false;
        got.push_back(x);
        return true;
    }));
    EXPECT_EQ(got.size(), 1u);
    EXPECT_FALSE(r.ok());
    std::uint8_t after = 0;
    EXPECT_FALSE(r.u8(after));  // sticky: the trailing 07 is not read
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(r.status().error().is(kTruncated));
}

TEST(CodecReader, OptionalPresenceByte) {
    auto read = [](std::string_view hex) {
        Bytes in = H(hex);
        Reader r(in);
        std::optional<std::uint8_t> v;
        // The result can be ignored because the reader remembers a failure and finish() reports
        // it.
        r.optional(v, [](Reader& rr, std::uint8_t& x) { return rr.u8(x); });
        auto s = r.finish();
        return std::make_pair(s.has_value(), v);
    };
    EXPECT_EQ(read("00"), std::make_pair(true, std::optional<std::uint8_t>{}));
    EXPECT_EQ(read("0107"), std::make_pair(true, std::optional<std::uint8_t>{7}));
    // Only 00 and 01 are valid presence bytes, so 02 is refused even though a value follows. In
    // the next check 01 promises a value that is not there.
    EXPECT_FALSE(read("0207").first);
    EXPECT_FALSE(read("01").first);
}

TEST(CodecWriter, NestedVectorsGetMinimalPrefixes) {
    // An outer vector holding one 63-byte and one 64-byte opaque: the inner
    // prefixes are 1 and 2 bytes, the outer (64 + 66 = 130) is 2 bytes.
    Writer w;
    w.vector([](Writer& in) {
        in.opaque(Bytes(63, 0xaa));
        in.opaque(Bytes(64, 0xbb));
    });
    w.u64(0x0102030405060708);
    auto out = std::move(w).finish();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u + 130u + 8u);
    // 130 does not fit in six bits, so it takes two bytes: 0x40 carries the size bits with an
    // empty upper part, and the next byte holds 130.
    EXPECT_EQ((*out)[0], 0x40);
    EXPECT_EQ((*out)[1], 130);
    EXPECT_EQ((*out)[2], 63);
    // Offset 2 + 64 skips the outer prefix and the first opaque with its one-byte prefix. 63 is
    // the largest length that fits in one byte, so 64 already needs two.
    EXPECT_EQ((*out)[2 + 64], 0x40);
    EXPECT_EQ((*out)[2 + 65], 64);

    Reader r(*out);
    // Taking the vector moves `r` past all 130 bytes at once, so `r` can go on to the u64 whatever
    // is read from `outer`.
    Reader outer = r.vector();
    Bytes a, b;
    std::uint64_t tail = 0;
    EXPECT_TRUE(outer.opaque(a) && outer.opaque(b) && outer.empty());
    EXPECT_TRUE(r.u64(tail));
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(a, Bytes(63, 0xaa));
    EXPECT_EQ(b, Bytes(64, 0xbb));
    EXPECT_EQ(tail, 0x0102030405060708u);
}

}  // namespace
