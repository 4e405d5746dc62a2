// The basic credential and its RFC 9420 variable-length prefix.
#include <gtest/gtest.h>

#include <string>

#include "agent/credential.hpp"

namespace tv::agent {
namespace {

// Lengths sit on both sides of each change in prefix size: 63 and 64, then 16383 and 16384.
TEST(Credential, PrefixSizeFollowsTheIdentityLength) {
    struct Case {
        std::string id;
        Bytes prefix;  // what follows 0x00 0x01
    };
    // The top two bits of the first byte give the prefix size. 300 is 0x012C, and with 01 on top
    // of two bytes it becomes 0x41 0x2C; 16384 needs four bytes with 10 on top, giving 0x80 0x00
    // 0x40 0x00.
    const Case cases[] = {
        {"", {0x00}},
        {"ab", {0x02}},  // a two-letter device id
        {std::string(63, 'x'), {0x3F}},
        {std::string(64, 'x'), {0x40, 0x40}},
        {std::string(300, 'x'), {0x41, 0x2C}},
        {std::string(16383, 'x'), {0x7F, 0xFF}},
        {std::string(16384, 'x'), {0x80, 0x00, 0x40, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.size());
        const std::string& id = c.id;
        auto cred = basic_credential(id);
        ASSERT_TRUE(cred);
        Bytes expected = {0x00, 0x01};
        expected.insert(expected.end(), c.prefix.begin(), c.prefix.end());
        expected.insert(expected.end(), id.begin(), id.end());
        EXPECT_EQ(*cred, expected);
    }
}

TEST(Credential, LengthsBeyondThirtyBitsAreRefused) {
    Bytes out;
    ASSERT_TRUE(append_mls_varint_length(out, kMaxVarintLength));
    // Thirty one-bits under the 10 marker, the largest length that four bytes can hold.
    EXPECT_EQ(out, (Bytes{0xBF, 0xFF, 0xFF, 0xFF}));
    out.clear();
    EXPECT_FALSE(append_mls_varint_length(out, kMaxVarintLength + 1));
}

}  // namespace
}  // namespace tv::agent
