// Ratchet bookkeeping the vectors cannot show: each key is handed out once,
// skipped keys survive within the limits, far-ahead generations are refused,
// and sender and receiver views of the same tree agree.
#include "mls/schedule/secret_tree.hpp"

#include <gtest/gtest.h>

#include "mls/crypto/cipher_suite.hpp"

namespace tv::mls::schedule {
namespace {

const Bytes kSecret(32, 0x5a);
const crypto::CipherSuite& cs() { return *crypto::cipher_suite(1); }
bool same(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
using enum ContentKind;

TEST(SecretTree, SenderAndReceiverDeriveTheSameKeys) {
    SecretTree sender(cs(), kSecret, 4), receiver(cs(), kSecret, 4);
    for (std::uint32_t g = 0; g < 3; ++g) {
        auto s = sender.next_key(3, application);
        auto r = receiver.key_for(3, application, g);
        ASSERT_TRUE(s && r);
        EXPECT_EQ(s->generation, g);
        EXPECT_TRUE(same(s->key, r->key));
        EXPECT_TRUE(same(s->nonce, r->nonce));
    }
    // The two ratchets of one leaf, and two leaves, never share keys.
    auto h = sender.next_key(3, handshake);
    auto other = sender.next_key(2, application);
    auto a0 = SecretTree(cs(), kSecret, 4).key_for(3, application, 0);
    ASSERT_TRUE(h && other && a0);
    EXPECT_FALSE(same(h->key, a0->key));
    EXPECT_FALSE(same(other->key, a0->key));
}

TEST(SecretTree, EachGenerationIsHandedOutOnce) {
    struct Case {
        const char* name;
        RatchetLimits limits;
        std::vector<std::uint32_t> reads;  // generations read in order
        std::uint32_t last;                // then this one is read
        bool last_ok;
    };
    const Case cases[] = {
        {"repeat", {}, {0}, 0, false},
        {"skipped kept", {}, {5}, 2, true},
        {"skipped read twice", {}, {5, 2}, 2, false},
        {"oldest skipped evicted", {.max_skipped = 2, .max_forward = 1024}, {5}, 2, false},
        {"newest skipped kept", {.max_skipped = 2, .max_forward = 1024}, {5}, 4, true},
        {"nothing kept", {.max_skipped = 0, .max_forward = 1024}, {5}, 4, false},
        {"at forward limit", {.max_skipped = 4, .max_forward = 10}, {}, 10, true},
        {"past forward limit", {.max_skipped = 4, .max_forward = 10}, {}, 11, false},
        {"forward limit counts from next", {.max_skipped = 4, .max_forward = 10}, {5}, 16, true},
    };
    for (const auto& c : cases) {
        SecretTree st(cs(), kSecret, 2, c.limits);
        for (auto g : c.reads) ASSERT_TRUE(st.key_for(1, handshake, g)) << c.name;
        auto r = st.key_for(1, handshake, c.last);
        EXPECT_EQ(r.has_value(), c.last_ok) << c.name;
        if (r) {
            auto fresh = SecretTree(cs(), kSecret, 2).key_for(1, handshake, c.last);
            ASSERT_TRUE(fresh);
            EXPECT_TRUE(same(r->key, fresh->key)) << c.name;
        }
    }
}

TEST(SecretTree, RefusesLeavesOutsideTheTree) {
    SecretTree st(cs(), kSecret, 4);
    auto r = st.key_for(4, application, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kBadLeaf));
    EXPECT_FALSE(st.next_key(7, handshake));
}

}  // namespace
}  // namespace tv::mls::schedule
