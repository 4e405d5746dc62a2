// Key schedule inputs the vectors leave out: absent commit and PSK secrets
// (the all-zero stand-ins), resumption PSK identifiers, the order of PSKs,
// and the Welcome key/nonce sizes.
#include <gtest/gtest.h>

#include <set>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/schedule/psk_secret.hpp"

namespace tv::mls::schedule {
namespace {

// Suite 1 hashes to 32 bytes, which is why the secrets and the zero value in these tests have that
// length.
const crypto::CipherSuite& cs() { return *crypto::cipher_suite(1); }
Bytes bytes(ByteView v) { return Bytes(v.begin(), v.end()); }

TEST(KeySchedule, AbsentSecretsMeanAllZero) {
    // The zero value must be as long as the hash output to equal what an absent secret stands for.
    const Bytes init(32, 1), context = to_bytes("group context"), zero(32, 0);
    auto implicit = derive_epoch(cs(), init, {}, {}, context);
    auto explicit_zero = derive_epoch(cs(), init, zero, zero, context);
    auto with_commit = derive_epoch(cs(), init, Bytes(32, 2), {}, context);
    ASSERT_TRUE(implicit && explicit_zero && with_commit);
    EXPECT_EQ(bytes(implicit->epoch_authenticator), bytes(explicit_zero->epoch_authenticator));
    EXPECT_EQ(bytes(implicit->init_secret), bytes(explicit_zero->init_secret));
    // Without this check, a derivation that ignored the commit secret altogether would pass the
    // two comparisons above.
    EXPECT_NE(bytes(implicit->epoch_authenticator), bytes(with_commit->epoch_authenticator));

    auto key = welcome_key(cs(), implicit->welcome_secret);
    auto nonce = welcome_nonce(cs(), implicit->welcome_secret);
    ASSERT_TRUE(key && nonce);
    // Suite 1 uses AES-128-GCM, so the key is 16 bytes and the nonce 12, both shorter than the
    // secret they are expanded from.
    EXPECT_EQ(key->size(), cs().aead_key_size());
    EXPECT_EQ(nonce->size(), cs().aead_nonce_size());
}

TEST(PskSecret, IdentityTypeAndOrderAllCount) {
    PreSharedKeyID external;
    external.psk_id = to_bytes("id");
    external.psk_nonce = Bytes(32, 3);
    PreSharedKeyID resumption = external;
    resumption.psktype = PskType::resumption;
    // The group id repeats the external PSK's id bytes and the nonce is shared, so the two
    // identifiers cannot be told apart by those values alone.
    resumption.psk_group_id = to_bytes("id");
    PreSharedKeyID later_epoch = resumption;
    later_epoch.psk_epoch = 1;
    PreSharedKeyID branch = resumption;
    branch.usage = ResumptionPskUsage::branch;
    const Bytes a(32, 0xa), b(32, 0xb);

    // The last two lists hold the same pairs in opposite order, so they collide if order is lost.
    const std::vector<std::vector<PskInput>> lists = {
        {},
        {{external, a}},
        {{resumption, a}},
        {{later_epoch, a}},
        {{branch, a}},
        {{external, b}},
        {{external, a}, {resumption, b}},
        {{resumption, b}, {external, a}},
    };
    std::set<Bytes> seen;
    for (const auto& l : lists) {
        auto s = psk_secret(cs(), l);
        ASSERT_TRUE(s);
        // insert reports false for a value already present, so each result is compared with those
        // of the earlier lists.
        EXPECT_TRUE(seen.insert(bytes(*s)).second) << "list " << seen.size() << " collides";
    }
    EXPECT_TRUE(seen.contains(Bytes(32, 0)));  // no PSKs: the zero value
}

}  // namespace
}  // namespace tv::mls::schedule
