// The in-memory key/value storage the agent loads its state into.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "mls/storage.hpp"

namespace {

using tv::Bytes;
using tv::mls::BytesHash;
using tv::mls::MemoryStorage;

// A key of `n` bytes, none of them zero.
Bytes key_of(std::size_t n) {
    Bytes k(n);
    for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<std::uint8_t>(i * 29 + 7) | 1;
    return k;
}

// Every byte of a key counts, in every position of a whole word and of the
// tail, and so does its length (zeros appended included).
TEST(MemoryStorage, KeyHashDependsOnEveryByteAndTheLength) {
    const BytesHash hash;
    for (std::size_t n = 0; n <= 40; ++n) {
        const Bytes base = key_of(n);
        for (std::size_t at = 0; at < n; ++at) {
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes k = base;
                k[at] ^= flip;
                EXPECT_NE(hash(k), hash(base)) << n << " bytes, byte " << at << " ^ " << int(flip);
            }
        }
        Bytes longer = base;
        longer.push_back(0);
        EXPECT_NE(hash(longer), hash(base)) << n << " bytes and a zero";
    }
}

// Keys that share long prefixes (labels) and differ in length or in their
// last bytes are stored and found apart.
TEST(MemoryStorage, KeysSharingPrefixesAreKeptApart) {
    MemoryStorage store;
    std::set<Bytes> keys;
    for (std::size_t n = 0; n <= 24; ++n) {
        for (int last = 0; last < 4; ++last) {
            Bytes k = key_of(n);
            k.push_back(static_cast<std::uint8_t>(last));
            keys.insert(k);
        }
    }
    for (const auto& k : keys) store.put(k, Bytes(k.rbegin(), k.rend()));
    for (const auto& k : keys) {
        const auto got = store.get(k);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, Bytes(k.rbegin(), k.rend()));
    }
    EXPECT_FALSE(store.get(key_of(25)).has_value());
}

}  // namespace
