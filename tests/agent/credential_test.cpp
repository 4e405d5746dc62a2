// The basic credential and its RFC 9420 variable-length prefix.
#include <gtest/gtest.h>

#include <string>

#include "agent/credential.hpp"

namespace tv::agent {
namespace {

TEST(Credential, PrefixSizeFollowsTheIdentityLength) {
    struct Case {
        std::size_t id_length;
        Bytes prefix;  // what follows 0x00 0x01
    };
    const Case cases[] = {
        {0, {0x00}},
        {2, {0x02}},
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {300, {0x41, 0x2C}},
        {16383, {0x7F, 0xFF}},
        {16384, {0x80, 0x00, 0x40, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id_length);
        const std::string id(c.id_length, 'x');
        auto cred = basic_credential(id);
        ASSERT_TRUE(cred);
        Bytes expected = {0x00, 0x01};
        expected.insert(expected.end(), c.prefix.begin(), c.prefix.end());
        expected.insert(expected.end(), id.begin(), id.end());
        EXPECT_EQ(*cred, expected);
    }
}

TEST(Credential, TwoLetterDeviceId) {
    EXPECT_EQ(*basic_credential("ab"), (Bytes{0x00, 0x01, 0x02, 0x61, 0x62}));
}

TEST(Credential, LengthsBeyondThirtyBitsAreRefused) {
    Bytes out;
    ASSERT_TRUE(append_mls_varint_length(out, kMaxVarintLength));
    EXPECT_EQ(out, (Bytes{0xBF, 0xFF, 0xFF, 0xFF}));
    out.clear();
    EXPECT_FALSE(append_mls_varint_length(out, kMaxVarintLength + 1));
}

}  // namespace
}  // namespace tv::agent
