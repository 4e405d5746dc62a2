/*
 * Checks how two lists of public keys become a safety number that two users can compare. Each list
 * is sorted, freed of duplicates and serialised with length prefixes, then reduced to a 30-byte
 * fingerprint; the two fingerprints give 60 digits and a 61-byte QR payload. The first tests call
 * compute and look at its results as a whole, against fixed answers and under swapped or reordered
 * input. The later ones take the steps singly, from the digits of one chunk to the serialised
 * list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/safety/fingerprint.hpp"
#include "agent/safety/key_list.hpp"
#include "agent/safety/safety_number.hpp"
#include "common/hex.hpp"

namespace {

using tv::Bytes;
using tv::agent::safety::compute;
using tv::agent::safety::SafetyNumber;

// Parentheses pick the constructor that takes a count and a value. Braces, as in Bytes{0x80,
// 0x00}, list the bytes themselves.
Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The sizes are two halves of 30 digits, and a leading 0x01 followed by two fingerprints of 30
// bytes. A failed ASSERT leaves only this helper, so the calling test goes on.
void expect_well_formed(const SafetyNumber& sn) {
    ASSERT_EQ(sn.digits.size(), 60u);
    EXPECT_TRUE(std::ranges::all_of(sn.digits, [](char c) { return c >= '0' && c <= '9'; })) << sn.digits;
    ASSERT_EQ(sn.qr_payload.size(), 61u);
    EXPECT_EQ(sn.qr_payload[0], 0x01);
}

// Computed independently (Python hashlib over the same layout). The 0x80
// key sorts last only under unsigned comparison, and the keys differ in
// length, so sign or length-prefix mistakes change the answer.
TEST(SafetyNumber, MatchesIndependentlyComputedAnswer) {
    const std::vector<Bytes> local{filled(32, 0x11), filled(32, 0x22), Bytes{0x80, 0x00}};
    const std::vector<Bytes> remote{counting(32)};
    const SafetyNumber sn = compute(local, remote);
    expect_well_formed(sn);
    // Digits and payload come from the same bytes. The payload's first five after 0x01 are 1f 01
    // fe a6 9a, which is 133177452186, and its last five digits, 52186, open the number.
    EXPECT_EQ(sn.digits, "521866272204374359547356101582699577273279927226628215357608");
    EXPECT_EQ(tv::hex::encode(sn.qr_payload),
              "011f01fea69ad321c9a5a258beb8cdb6bd3a20a17273d12183996620a755cea76fc43c85aeff85de1ccb48659cd73ff976"
              "59c67c41eb44294f08a6ade8");
}

TEST(SafetyNumber, SameForBothUsersAndAnyOrderOrRepetition) {
    const std::vector<Bytes> alice{filled(32, 0x11), filled(32, 0x22), Bytes{0x80, 0x00}};
    const std::vector<Bytes> bob{counting(32), filled(33, 0x07)};
    const SafetyNumber base = compute(alice, bob);
    expect_well_formed(base);

    const std::vector<Bytes> alice_shuffled{Bytes{0x80, 0x00}, filled(32, 0x22), filled(32, 0x11)};
    const std::vector<Bytes> alice_repeated{filled(32, 0x22), filled(32, 0x11), Bytes{0x80, 0x00}, filled(32, 0x22),
                                            filled(32, 0x11)};
    const std::vector<Bytes> bob_reversed{filled(33, 0x07), counting(32), counting(32)};
    struct Case {
        const char* name;
        SafetyNumber sn;
    };
    // Two phones each see their own keys as local, so swapping the arguments must change nothing,
    // alone or together with reordering and repetition.
    const Case cases[] = {
        {"swapped sides", compute(bob, alice)},
        {"local reordered", compute(alice_shuffled, bob)},
        {"local repeated", compute(alice_repeated, bob)},
        {"remote reordered and repeated", compute(alice, bob_reversed)},
        {"swapped and reordered", compute(bob_reversed, alice_repeated)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sn.digits, base.digits) << c.name;
        EXPECT_EQ(c.sn.qr_payload, base.qr_payload) << c.name;
    }
}

TEST(SafetyNumber, EmptyListsGiveEqualHalves) {
    const SafetyNumber sn = compute({}, {});
    expect_well_formed(sn);
    // Both sides serialise to the same empty input, so the halves can be equal only if nothing
    // about the side goes into the fingerprint.
    EXPECT_EQ(sn.digits.substr(0, 30), sn.digits.substr(30));
    EXPECT_EQ(sn.digits.substr(0, 30), "711634099490442368989980557341");  // Python hashlib, empty serialisation
    EXPECT_TRUE(std::equal(sn.qr_payload.begin() + 1, sn.qr_payload.begin() + 31, sn.qr_payload.begin() + 31));
}

TEST(SafetyNumber, AddingAKeyOnEitherSideChangesBothOutputs) {
    const std::vector<Bytes> alice{filled(32, 0x11)};
    const std::vector<Bytes> bob{counting(32)};
    const SafetyNumber base = compute(alice, bob);
    const std::vector<Bytes> alice_more{filled(32, 0x11), filled(32, 0x12)};
    // An empty key still adds its two length bytes, 00 00, to the serialised list.
    const std::vector<Bytes> bob_more{counting(32), Bytes{}};  // even an empty key counts
    for (const SafetyNumber& changed : {compute(alice_more, bob), compute(alice, bob_more)}) {
        expect_well_formed(changed);
        EXPECT_NE(changed.digits, base.digits);
        EXPECT_NE(changed.qr_payload, base.qr_payload);
    }
}

TEST(SafetyNumber, ChunkDigitsKeepLeadingZerosAndReduceModulo) {
    using tv::agent::safety::chunk_digits;
    // The result is the value modulo 100000, padded to five digits, so 42 and 100042 look the
    // same. A chunk has five bytes, hence 40 bits as the upper end.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00000"},         {42, "00042"},         {9999, "09999"},
        {99999, "99999"},     {100000, "00000"},     {100042, "00042"},
        {(1ull << 40) - 1, "27775"},  // largest 5-byte value: 1099511627775
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(chunk_digits(value), text) << value;
}

TEST(SafetyNumber, FingerprintDigitsReadBigEndianChunks) {
    // The braces set the whole array to zero, which is why the four untouched chunks read 00000.
    tv::agent::safety::Fingerprint fp{};
    // Chunk 0 = 0x00000000 2a = 42; chunk 1 = 0x01 00000000 = 2^32 = 4294967296.
    fp[4] = 42;
    // This is the highest byte of the second chunk. Read in little-endian order, the two chunks
    // would give 26432 and 00001 instead.
    fp[5] = 1;
    EXPECT_EQ(tv::agent::safety::fingerprint_digits(fp), "00042" "67296" "00000" "00000" "00000" "00000");
}

TEST(SafetyNumber, KeyListSerialisationSortsDedupesAndPrefixesLengths) {
    using tv::agent::safety::serialise_key_list;
    EXPECT_TRUE(serialise_key_list({}).empty());
    // "ab" before "abc" (prefix first), 0x7f before 0x80 (unsigned), duplicate dropped.
    const std::vector<Bytes> keys{Bytes{0x80}, Bytes{'a', 'b', 'c'}, Bytes{0x7f}, Bytes{'a', 'b'}, Bytes{0x80}};
    // Sorting looks at the key bytes, not at the length: the three-byte "abc" comes before the
    // single byte 0x7f.
    const Bytes expected{0, 2, 'a', 'b', 0, 3, 'a', 'b', 'c', 0, 1, 0x7f, 0, 1, 0x80};
    EXPECT_EQ(serialise_key_list(keys), expected);
}

// Over-long keys cannot carry a 16-bit length; they stand in as their
// SHA-512 digest, so two different over-long keys still differ and the
// serialised list still parses as (length, bytes) entries.
TEST(SafetyNumber, OverlongKeysStandInAsTheirDigest) {
    using tv::agent::safety::serialise_key_list;
    const Bytes longest = filled(65535, 0xaa);
    // One byte more than 65535, the largest length two bytes can hold. over_b repeats the same
    // byte value, so the two differ in length alone.
    const Bytes over_a = filled(65536, 0xaa);
    const Bytes over_b = filled(65537, 0xaa);

    const Bytes s_longest = serialise_key_list({longest});
    ASSERT_EQ(s_longest.size(), 2u + 65535u);
    EXPECT_EQ(s_longest[0], 0xff);
    EXPECT_EQ(s_longest[1], 0xff);

    const Bytes s_a = serialise_key_list({over_a});
    // Two length bytes and the 64 bytes of a SHA-512 digest; the prefix gives the digest's length,
    // not the key's.
    ASSERT_EQ(s_a.size(), 2u + 64u);
    EXPECT_EQ(s_a[0], 0);
    EXPECT_EQ(s_a[1], 64);
    EXPECT_NE(s_a, serialise_key_list({over_b}));

    const SafetyNumber sn = compute({over_a}, {longest});
    expect_well_formed(sn);
    EXPECT_NE(sn.digits, compute({over_b}, {longest}).digits);
}

}  // namespace
