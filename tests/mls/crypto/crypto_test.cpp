// What the crypto vectors don't cover: refusal of forged or malformed input,
// HPKE sequence numbers beyond the first message, and fresh key generation.
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/mls_crypto.hpp"

namespace {

using tv::Bytes;
using namespace tv::mls::crypto;

const CipherSuite& suite() { return *cipher_suite(kSuiteX25519Aes128GcmSha256Ed25519); }

TEST(CryptoSuite, OnlySuiteOneIsOffered) {
    EXPECT_NE(cipher_suite(1), nullptr);
    EXPECT_EQ(cipher_suite(2), nullptr);
    EXPECT_EQ(cipher_suite(0), nullptr);
}

TEST(CryptoAead, OpenRejectsAnyAlteration) {
    const Bytes key(16, 1), nonce(12, 2), aad{1, 2, 3}, pt{4, 5, 6, 7};
    auto ct = suite().aead_seal(key, nonce, aad, pt);
    ASSERT_TRUE(ct);
    ASSERT_EQ(ct->size(), pt.size() + 16);
    auto opened = suite().aead_open(key, nonce, aad, *ct);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, pt);
    for (std::size_t i = 0; i < ct->size(); ++i) {
        Bytes bad = *ct;
        bad[i] ^= 0x80;
        EXPECT_FALSE(suite().aead_open(key, nonce, aad, bad)) << "byte " << i;
    }
    EXPECT_FALSE(suite().aead_open(key, nonce, Bytes{1, 2}, *ct));
    EXPECT_FALSE(suite().aead_open(key, nonce, aad, Bytes(15, 0)));  // shorter than a tag
    EXPECT_FALSE(suite().aead_seal(Bytes(15, 1), nonce, aad, pt));   // wrong key size
}

TEST(CryptoHpke, ContextsStayInStepOverSeveralMessages) {
    const auto& hpke = suite().hpke();
    auto rcp = hpke.generate_key_pair();
    ASSERT_TRUE(rcp);
    auto sender = hpke.setup_base_s(rcp->public_key, tv::as_bytes("info"));
    ASSERT_TRUE(sender);
    auto receiver = hpke.setup_base_r(sender->enc, rcp->private_key, tv::as_bytes("info"));
    ASSERT_TRUE(receiver);
    Bytes first;
    for (int i = 0; i < 3; ++i) {
        Bytes pt{static_cast<std::uint8_t>(i)};
        auto ct = sender->context.seal({}, pt);
        ASSERT_TRUE(ct);
        if (i == 0) first = *ct;
        auto back = receiver->open({}, *ct);
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(*back, pt);
    }
    // A replayed first message no longer opens: the receiver is at seq 3.
    EXPECT_FALSE(receiver->open({}, first));
    auto a = sender->context.export_secret(tv::as_bytes("ctx"), 20);
    auto b = receiver->export_secret(tv::as_bytes("ctx"), 20);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // A receiver with other info derives other keys.
    auto wrong = hpke.setup_base_r(sender->enc, rcp->private_key, tv::as_bytes("other"));
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->open({}, first));
}

TEST(CryptoHpke, LowOrderPublicKeyIsRefused) {
    // The X25519 point of order 1 (all zeros) and the order-8 point
    // 0100..00 make the shared secret all zeros.
    const auto& hpke = suite().hpke();
    for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000"}) {
        Bytes pk = *tv::hex::decode(hex);
        EXPECT_FALSE(hpke.seal_base(pk, {}, {}, Bytes{1})) << hex;
    }
}

TEST(CryptoLabels, SignatureIsBoundToItsLabel) {
    auto kp = suite().signature_generate();
    ASSERT_TRUE(kp);
    const Bytes content{9, 8, 7};
    auto sig = sign_with_label(suite(), kp->private_key, "LeafNodeTBS", content);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify_with_label(suite(), kp->public_key, "LeafNodeTBS", content, *sig));
    EXPECT_FALSE(verify_with_label(suite(), kp->public_key, "KeyPackageTBS", content, *sig));
    EXPECT_FALSE(verify_with_label(suite(), kp->public_key, "LeafNodeTBS", content, Bytes(sig->begin(), sig->end() - 1)));
    EXPECT_FALSE(verify_with_label(suite(), Bytes(31, 0), "LeafNodeTBS", content, *sig));
}

TEST(CryptoKdf, ExpandRefusesMoreThan255Blocks) {
    EXPECT_TRUE(suite().kdf_expand(Bytes(32, 1), {}, 255 * 32));
    EXPECT_FALSE(suite().kdf_expand(Bytes(32, 1), {}, 255 * 32 + 1));
}

}  // namespace
