// What the message-protection vectors don't cover: padding, replays,
// refusal of altered or misdirected messages, and senders that may not use
// a wire format.
#include <gtest/gtest.h>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/mls_crypto.hpp"
#include "mls/framing/content_auth.hpp"
#include "mls/framing/private_message.hpp"
#include "mls/framing/public_message.hpp"

namespace {

using tv::Bytes;
using namespace tv::mls;

// Each test signs content with one key pair, protects it under fixed secrets, then unprotects it
// and checks the result. Fixed secrets let sender and receiver derive the same keys without a key
// schedule, and gtest builds a new fixture for each test, so no state passes between them.
class Framing : public ::testing::Test {
protected:
    const crypto::CipherSuite& cs = *crypto::cipher_suite(1);
    crypto::KeyPair sig = *cs.signature_generate();
    Bytes encryption_secret = Bytes(32, 0x11);
    Bytes sender_data_secret = Bytes(32, 0x22);
    Bytes membership_key = Bytes(32, 0x33);
    GroupContext context{ProtocolVersion::mls10, 1, tv::to_bytes("group"), 7, Bytes(32, 1), Bytes(32, 2), {}};

    // Group id and epoch come from `context`, so the message fits the context it is later checked
    // against. Sender index 1 must stay below the leaf count given to `tree()`.
    FramedContent content(std::variant<Bytes, Proposal, Commit> body, SenderType sender = SenderType::member) {
        FramedContent c;
        c.group_id = context.group_id;
        c.epoch = context.epoch;
        c.sender = Sender{sender, 1};
        c.authenticated_data = tv::to_bytes("ad");
        c.content = std::move(body);
        return c;
    }
    // The signature covers `wf`, so it has to name the format that the test protects the content
    // with.
    AuthenticatedContent signed_content(WireFormat wf, FramedContent c) {
        auto ac = framing::sign_content(cs, wf, std::move(c), sig.private_key, context);
        EXPECT_TRUE(ac);
        return *ac;
    }
    // Each call starts the ratchets afresh from the same secret. Sender and receiver take separate
    // trees, as two members would, so keys used up by one remain available to the other.
    schedule::SecretTree tree() { return schedule::SecretTree(cs, encryption_secret, 2); }
};

TEST_F(Framing, PrivateContentIsPaddedToTheBlockSize) {
    auto ac = signed_content(WireFormat::private_message, content(Bytes(5, 0xab)));
    // The unpadded body is 72 bytes, so the nearest multiples are 96 for 32 and 100 for 100. As
    // 100 is no power of two, rounding by bit mask would fail here.
    for (std::size_t pad_to : {0u, 32u, 100u}) {
        auto sender = tree();
        auto msg = framing::protect_private(cs, ac, sender, sender_data_secret, {pad_to});
        ASSERT_TRUE(msg);
        const std::size_t body = msg->ciphertext.size() - cs.aead_tag_size();
        if (pad_to > 1) {
            EXPECT_EQ(body % pad_to, 0u) << pad_to;
        } else {
            // The signature's length takes two bytes because a one-byte length ends at 63.
            EXPECT_EQ(body, 1u + 5u + 2u + 64u) << "unpadded: data<V>, signature<V>";
        }
        auto receiver = tree();
        auto back = framing::unprotect_private(cs, *msg, receiver, sender_data_secret);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->content, ac.content);
        // Unprotecting takes no public key, so checking the signature is a separate step for the
        // caller.
        EXPECT_TRUE(framing::verify_content(cs, *back, sig.public_key, context));
    }
}

TEST_F(Framing, PrivateMessageOpensOnceAndNotWhenAltered) {
    auto ac = signed_content(WireFormat::private_message, content(Bytes{1, 2, 3}));
    auto sender = tree();
    auto msg = framing::protect_private(cs, ac, sender, sender_data_secret);
    ASSERT_TRUE(msg);

    // Group id, epoch and content type are authenticated with both the sender data and the
    // content, the authenticated data with the content alone. The last ciphertext byte belongs to
    // the AEAD tag.
    struct Case {
        const char* what;
        void (*spoil)(PrivateMessage&);
    } cases[] = {
        {"authenticated data", [](PrivateMessage& m) { m.authenticated_data.push_back(0); }},
        {"epoch", [](PrivateMessage& m) { m.epoch += 1; }},
        {"group id", [](PrivateMessage& m) { m.group_id[0] ^= 1; }},
        {"content type", [](PrivateMessage& m) { m.content_type = ContentType::proposal; }},
        {"sender data", [](PrivateMessage& m) { m.encrypted_sender_data[0] ^= 1; }},
        {"ciphertext", [](PrivateMessage& m) { m.ciphertext.back() ^= 1; }},
    };
    for (const auto& c : cases) {
        PrivateMessage bad = *msg;
        c.spoil(bad);
        // A new tree for each case means a refusal can't come from a key that an earlier case used
        // up.
        auto receiver = tree();
        EXPECT_FALSE(framing::unprotect_private(cs, bad, receiver, sender_data_secret)) << c.what;
    }

    // Both calls must share this tree: the first uses up the key, which is what makes the second
    // fail.
    auto receiver = tree();
    ASSERT_TRUE(framing::unprotect_private(cs, *msg, receiver, sender_data_secret));
    EXPECT_FALSE(framing::unprotect_private(cs, *msg, receiver, sender_data_secret)) << "replay accepted";
}

TEST_F(Framing, PrivateMessageWithNonZeroPaddingIsRefused) {
    // Built by hand as protect_private would, but with a padding byte of 1.
    auto ac = signed_content(WireFormat::private_message, content(Bytes{9}));
    tv::mls::codec::Writer pw;
    ac.content.encode_body(pw);
    ac.auth.encode(pw, ContentType::application);
    // The zero before the 1 catches a check that looks at just the first padding byte.
    pw.u8(0);
    pw.u8(1);
    Bytes plaintext = pw.bytes();

    // The receiver rebuilds these bytes from the message's fields. Any difference in order or
    // value would fail decryption before the padding is looked at.
    tv::mls::codec::Writer aw;
    aw.opaque(context.group_id);
    aw.u64(context.epoch);
    aw.u8(1);
    aw.opaque(ac.content.authenticated_data);
    auto sender = tree();
    auto key = sender.next_key(1, schedule::ContentKind::application);
    ASSERT_TRUE(key);
    // The guard is XORed into the nonce, so zero leaves it unchanged; the sender data below must
    // carry the same zero.
    auto ct = cs.aead_seal(key->key, key->nonce, aw.bytes(), plaintext);  // reuse guard 0
    ASSERT_TRUE(ct);

    tv::mls::codec::Writer sw;
    sw.u32(1);
    sw.u32(key->generation);
    sw.u32(0);
    tv::mls::codec::Writer sdw;
    sdw.opaque(context.group_id);
    sdw.u64(context.epoch);
    sdw.u8(1);
    // Key and nonce are derived from the ciphertext, so the content has to be sealed first.
    auto sd_key = schedule::sender_data_key(cs, sender_data_secret, *ct);
    auto sd_nonce = schedule::sender_data_nonce(cs, sender_data_secret, *ct);
    ASSERT_TRUE(sd_key && sd_nonce);
    auto esd = cs.aead_seal(*sd_key, *sd_nonce, sdw.bytes(), sw.bytes());
    ASSERT_TRUE(esd);

    PrivateMessage msg{context.group_id, context.epoch, ContentType::application, ac.content.authenticated_data,
                       *esd, *ct};
    auto receiver = tree();
    auto r = framing::unprotect_private(cs, msg, receiver, sender_data_secret);
    ASSERT_FALSE(r);
    // This particular error shows that both decryptions succeeded and the padding alone was
    // refused.
    EXPECT_TRUE(r.error().is(framing::kBadPadding)) << r.error().text();
}

TEST_F(Framing, OnlyMembersSendPrivateMessages) {
    auto ac = signed_content(WireFormat::private_message,
                             content(Proposal{Remove{0}}, SenderType::external));
    auto sender = tree();
    // Signing accepts an external sender; the refusal comes from protection, whose keys belong to
    // member leaves.
    auto r = framing::protect_private(cs, ac, sender, sender_data_secret);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(framing::kNotFromMember));
}

TEST_F(Framing, PublicMessageTagAndSignatureBindings) {
    auto ac = signed_content(WireFormat::public_message, content(Proposal{Remove{0}}));
    auto msg = framing::protect_public(cs, ac, membership_key, context);
    ASSERT_TRUE(msg);
    ASSERT_TRUE(framing::unprotect_public(cs, *msg, membership_key, context));

    auto wrong_key = framing::unprotect_public(cs, *msg, Bytes(32, 0x34), context);
    ASSERT_FALSE(wrong_key);
    EXPECT_TRUE(wrong_key.error().is(framing::kBadMembershipTag));

    GroupContext next = context;
    next.epoch += 1;
    EXPECT_FALSE(framing::unprotect_public(cs, *msg, membership_key, next)) << "other epoch accepted";
    // The signature binds the group context of member senders too.
    GroupContext other_tree = context;
    other_tree.tree_hash[0] ^= 1;
    EXPECT_FALSE(framing::verify_content(cs, ac, sig.public_key, other_tree));
    // And the wire format it was signed for.
    AuthenticatedContent as_private = ac;
    as_private.wire_format = WireFormat::private_message;
    EXPECT_FALSE(framing::verify_content(cs, as_private, sig.public_key, context));
}

TEST_F(Framing, ExternalSendersCarryNoMembershipTag) {
    auto ac = signed_content(WireFormat::public_message, content(Proposal{Remove{1}}, SenderType::external));
    auto msg = framing::protect_public(cs, ac, membership_key, context);
    ASSERT_TRUE(msg);
    EXPECT_TRUE(msg->membership_tag.empty());
    // The wrong membership key does no harm because there is no tag to check. For a member's
    // message it gives kBadMembershipTag.
    auto back = framing::unprotect_public(cs, *msg, Bytes(32, 0x99), context);
    ASSERT_TRUE(back);
    // Without a group context in the signed content, the signature holds in
    // any epoch.
    GroupContext next = context;
    // The same flip of the tree hash makes a member's signature fail in the test above.
    next.tree_hash[0] ^= 1;
    EXPECT_TRUE(framing::verify_content(cs, *back, sig.public_key, next));
}

}  // namespace
