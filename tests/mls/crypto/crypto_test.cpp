// What the crypto vectors don't cover: refusal of forged or malformed input,
// HPKE sequence numbers beyond the first message, fresh key generation,
// HMAC keys of every length class, and signing with one key after another.
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/mls_crypto.hpp"
#include "mls/crypto/openssl_primitives.hpp"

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

// Keys shorter than a block, empty, of exactly a block, and longer (hashed
// first); the first three are RFC 4231's cases 1, 2 and 6.
TEST(CryptoMac, HmacSha256OfKeysOfEveryLength) {
    struct Case {
        Bytes key;
        std::string data;
        const char* mac;
    };
    Bytes block(64), over(65);
    for (std::size_t i = 0; i < over.size(); ++i) over[i] = static_cast<std::uint8_t>(i);
    std::copy(over.begin(), over.begin() + 64, block.begin());
    const Case cases[] = {
        {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {tv::to_bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {block, "block", "0c4195064dd4ca79599d2b8508c3f4c5f3805080dd6b451ca30e7d2da73a2c3d"},
        {over, "block", "14f952ab1b86c57b32f958d5d1eff16dcf0b87097624748296dc953e05da894b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        const auto mac = ossl::hmac_sha256(c.key, tv::as_bytes(c.data));
        ASSERT_TRUE(mac);
        EXPECT_EQ(tv::hex::encode(*mac), c.mac);
    }
}

// Signing keys alternate: every signature is made with the key it was
// asked for, and every public key is that of its own private key.
TEST(CryptoLabels, SigningWithOneKeyAfterAnotherUsesEachKey) {
    auto a = suite().signature_generate();
    auto b = suite().signature_generate();
    ASSERT_TRUE(a && b);
    const Bytes content{1, 2, 3};
    for (const auto* kp : {&*a, &*b, &*a, &*a, &*b}) {
        const auto* other = kp == &*a ? &*b : &*a;
        const auto pub = ossl::ed25519_public(kp->private_key);
        ASSERT_TRUE(pub);
        EXPECT_EQ(*pub, kp->public_key);
        auto sig = sign_with_label(suite(), kp->private_key, "LeafNodeTBS", content);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(verify_with_label(suite(), kp->public_key, "LeafNodeTBS", content, *sig));
        EXPECT_FALSE(verify_with_label(suite(), other->public_key, "LeafNodeTBS", content, *sig));
    }
}

TEST(CryptoKdf, ExpandRefusesMoreThan255Blocks) {
    EXPECT_TRUE(suite().kdf_expand(Bytes(32, 1), {}, 255 * 32));
    EXPECT_FALSE(suite().kdf_expand(Bytes(32, 1), {}, 255 * 32 + 1));
}

}  // namespace
