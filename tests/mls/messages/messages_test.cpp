// What the messages vectors don't cover: refusal of malformed or unknown
// input, the signing contents, key package validation and the typed
// extension payloads.
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/messages/mls_message.hpp"
#include "mls/messages/ratchet_tree.hpp"

namespace {

using tv::Bytes;
using namespace tv::mls;

// The lookup is dereferenced at once, so suite 1 must be supported for these tests to run.
const crypto::CipherSuite& suite() { return *crypto::cipher_suite(1); }

// Validation takes the current time as an argument, so a fixed value keeps the lifetime checks
// independent of the machine's clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// The signature key signs both the leaf and the key package. The other two must differ, because
// validation refuses an init key equal to the leaf's encryption key.
struct Member {
    crypto::KeyPair sig;
    crypto::KeyPair enc;
    crypto::KeyPair init;
};

Member make_member() {
    return Member{*suite().signature_generate(), *suite().hpke().generate_key_pair(),
                  *suite().hpke().generate_key_pair()};
}

// The leaf comes back unsigned, so a caller that needs a valid signature signs after its last
// change to it.
LeafNode make_leaf(const Member& m) {
    LeafNode leaf;
    leaf.encryption_key = m.enc.public_key;
    leaf.signature_key = m.sig.public_key;
    leaf.credential = Credential::basic(tv::to_bytes("alice"));
    leaf.capabilities.versions = {1};
    leaf.capabilities.cipher_suites = {1};
    // 0x0a0a has to be listed because the leaf carries an extension of that type below. An
    // unlisted type such as 0x1234 is refused in ValidationRefusesFaults.
    leaf.capabilities.extensions = {0x0a0a};
    leaf.extensions = {Extension{0x0a0a, {4}}, *make_application_id(tv::as_bytes("dev"))};
    leaf.capabilities.credentials = {credential_types::basic};
    leaf.leaf_node_source = LeafNodeSource::key_package;
    // The window reaches one hour to either side of kNow, so the 7200-second shifts used later
    // fall outside it.
    leaf.lifetime = {kNow - 3600, kNow + 3600};
    return leaf;
}

KeyPackage make_key_package(const Member& m) {
    KeyPackage kp;
    kp.cipher_suite = 1;
    kp.init_key = m.init.public_key;
    kp.leaf_node = make_leaf(m);
    // The leaf is signed first because the package signature covers the finished leaf, its
    // signature included.
    EXPECT_TRUE(kp.leaf_node.sign(suite(), m.sig.private_key));
    // last_resort and a GREASE value, neither listed in the capabilities.
    kp.extensions = {make_last_resort(), Extension{0x1a1a, {1, 2, 3}}};
    // Signing comes last so that it also covers the extensions just set. A later change to the
    // package needs a new signature to stay valid.
    EXPECT_TRUE(kp.sign(suite(), m.sig.private_key));
    return kp;
}

TEST(MessagesDecode, RejectsWhatCannotBeCarried) {
    // Adjacent literals are joined into one string, split here by field. The content type 4 row
    // reads: version 1, wire format 1, empty group id, epoch 0, member sender at leaf 0, empty
    // authenticated data, then the bad type. The fields before the bad one are well formed, so the
    // refusal comes from that field.
    struct Case {
        const char* what;
        const char* hex;
    } cases[] = {
        {"protocol version 2", "0002" "0005"},
        {"wire format 6", "0001" "0006"},
        {"wire format 0", "0001" "0000"},
        // A public message with content type 4.
        {"content type 4", "0001" "0001" "00" "0000000000000000" "0100000000" "00" "04"},
        // A public message with sender type 5.
        {"sender type 5", "0001" "0001" "00" "0000000000000000" "05"},
        // A public message with a proposal of type 0x0a0a (no length on the wire).
        {"proposal type 0x0a0a", "0001" "0001" "00" "0000000000000000" "0100000000" "00" "02" "0a0a"},
        // A public message whose commit has an optional path byte of 2.
        {"optional byte 2", "0001" "0001" "00" "0000000000000000" "0100000000" "00" "03" "00" "02"},
        // A welcome followed by a stray byte.
        {"trailing byte", "0001" "0003" "0001" "00" "00" "ff"},
    };
    for (const auto& c : cases) {
        Bytes in = *tv::hex::decode(c.hex);
        EXPECT_FALSE(decode_from_bytes<MLSMessage>(in)) << c.what;
    }
    // The same welcome without the stray byte is fine.
    auto ok = decode_from_bytes<MLSMessage>(*tv::hex::decode("0001" "0003" "0001" "00" "00"));
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->wire_format(), WireFormat::welcome);
}

TEST(MessagesDecode, UnknownCredentialAndDuplicateExtensionsFail) {
    Member m = make_member();
    KeyPackage kp = make_key_package(m);
    auto good = encode_to_bytes(kp);
    ASSERT_TRUE(good);
    // The unmodified package must decode, otherwise the failures below would prove nothing about
    // the single change each makes.
    ASSERT_TRUE(decode_from_bytes<KeyPackage>(*good));

    KeyPackage other_cred = kp;
    // The encoder is expected to write the unknown type, since its result is dereferenced. The
    // refusal has to come from the decoder.
    other_cred.leaf_node.credential.credential_type = 0x0a0a;
    EXPECT_FALSE(decode_from_bytes<KeyPackage>(*encode_to_bytes(other_cred)));

    KeyPackage twice = kp;
    // make_key_package already added last_resort, so this makes two extensions of one type.
    twice.extensions.push_back(make_last_resort());
    EXPECT_FALSE(decode_from_bytes<KeyPackage>(*encode_to_bytes(twice)));
}

TEST(MessagesKeyPackage, ValidPackageRoundTripsAndValidates) {
    Member m = make_member();
    KeyPackage kp = make_key_package(m);
    // This passes although the package's own extensions are missing from the leaf's capabilities.
    // An unlisted extension on the leaf itself is refused in the next test.
    auto s = kp.validate(suite(), kNow);
    ASSERT_TRUE(s) << s.error().text();
    auto bytes = encode_to_bytes(MLSMessage{ProtocolVersion::mls10, kp});
    ASSERT_TRUE(bytes);
    auto back = decode_from_bytes<MLSMessage>(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<KeyPackage>(back->message), kp);
    // Validating the decoded copy shows that the signed content survived the round trip, not just
    // that the fields compare equal.
    EXPECT_TRUE(std::get<KeyPackage>(back->message).validate(suite(), kNow));
    auto ref = kp.ref(suite());
    ASSERT_TRUE(ref);
    // The reference is a hash output, and suite 1 uses SHA-256, hence 32 bytes.
    EXPECT_EQ(ref->size(), 32u);
}

TEST(MessagesKeyPackage, ValidationRefusesFaults) {
    Member m = make_member();
    const KeyPackage good = make_key_package(m);
    // The spoilers are plain function pointers, so the lambdas cannot capture and receive the
    // member as an argument for re-signing. Cases aimed at something other than the package
    // signature sign again, so that a stale signature is not what gets them refused.
    struct Case {
        const char* what;
        void (*spoil)(KeyPackage&, const Member&);
        std::uint64_t now;
    } cases[] = {
        {"expired", [](KeyPackage&, const Member&) {}, kNow + 7200},
        {"not yet valid", [](KeyPackage&, const Member&) {}, kNow - 7200},
        {"other suite", [](KeyPackage& kp, const Member&) { kp.cipher_suite = 2; }, kNow},
        {"package signature broken", [](KeyPackage& kp, const Member&) { kp.signature[5] ^= 1; }, kNow},
        {"content changed after signing", [](KeyPackage& kp, const Member&) { kp.init_key[0] ^= 1; }, kNow},
        {"leaf signature broken",
         [](KeyPackage& kp, const Member& mm) {
             // The package is signed over the broken leaf, so the outer signature holds and only
             // the inner one fails.
             kp.leaf_node.signature[0] ^= 1;
             (void)kp.sign(suite(), mm.sig.private_key);
         },
         kNow},
        {"init key equals encryption key",
         [](KeyPackage& kp, const Member& mm) {
             kp.init_key = kp.leaf_node.encryption_key;
             (void)kp.sign(suite(), mm.sig.private_key);
         },
         kNow},
        {"leaf from an update",
         [](KeyPackage& kp, const Member& mm) {
             // An update leaf's signature also binds the group id and leaf index, so both are
             // passed here.
             kp.leaf_node.leaf_node_source = LeafNodeSource::update;
             (void)kp.leaf_node.sign(suite(), mm.sig.private_key, tv::to_bytes("g"), 0);
             (void)kp.sign(suite(), mm.sig.private_key);
         },
         kNow},
        {"leaf extension not in capabilities",
         [](KeyPackage& kp, const Member& mm) {
             // The order matters: the leaf is signed first, then the package that contains it.
             kp.leaf_node.extensions.push_back(Extension{0x1234, {}});
             (void)kp.leaf_node.sign(suite(), mm.sig.private_key);
             (void)kp.sign(suite(), mm.sig.private_key);
         },
         kNow},
        {"credential type not in capabilities",
         [](KeyPackage& kp, const Member& mm) {
             // The credential itself stays basic, so the leaf now uses a type it does not claim to
             // support.
             kp.leaf_node.capabilities.credentials = {credential_types::x509};
             (void)kp.leaf_node.sign(suite(), mm.sig.private_key);
             (void)kp.sign(suite(), mm.sig.private_key);
         },
         kNow},
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps one fault from leaking into the next.
        KeyPackage kp = good;
        c.spoil(kp, m);
        EXPECT_FALSE(kp.validate(suite(), c.now)) << c.what;
    }
}

TEST(MessagesLeafNode, SignatureBindsGroupAndLeafIndexForCommitSource) {
    Member m = make_member();
    LeafNode leaf = make_leaf(m);
    leaf.leaf_node_source = LeafNodeSource::commit;
    leaf.parent_hash = Bytes(32, 7);
    leaf.lifetime = {};  // not carried by commit leaves
    const Bytes group = tv::to_bytes("group");
    ASSERT_TRUE(leaf.sign(suite(), m.sig.private_key, group, 3));
    EXPECT_TRUE(leaf.verify(suite(), group, 3));
    // Index and group are altered one at a time, so each is shown to be bound on its own.
    EXPECT_FALSE(leaf.verify(suite(), group, 4));
    EXPECT_FALSE(leaf.verify(suite(), tv::to_bytes("other"), 3));
    auto back = decode_from_bytes<LeafNode>(*encode_to_bytes(leaf));
    ASSERT_TRUE(back);
    // Equality depends on the lifetime having been cleared above: it is not encoded for this
    // source, so the one set by make_leaf would be lost in decoding.
    EXPECT_EQ(*back, leaf);
}

TEST(MessagesGroupInfo, SignatureCoversEveryField) {
    Member m = make_member();
    GroupInfo gi;
    gi.group_context.cipher_suite = 1;
    gi.group_context.group_id = tv::to_bytes("group");
    gi.group_context.epoch = 5;
    gi.confirmation_tag = Bytes(32, 1);
    gi.signer = 2;
    ASSERT_TRUE(gi.sign(suite(), m.sig.private_key));
    EXPECT_TRUE(gi.verify(suite(), m.sig.public_key));
    GroupInfo changed = gi;
    changed.signer = 3;
    EXPECT_FALSE(changed.verify(suite(), m.sig.public_key));
    // Starting again from the signed original matters, because a leftover signer of 3 would make
    // the epoch check fail by itself.
    changed = gi;
    changed.group_context.epoch = 6;
    EXPECT_FALSE(changed.verify(suite(), m.sig.public_key));
}

TEST(MessagesExtensions, TypedPayloadsRoundTrip) {
    RequiredCapabilities rc{{extension_types::last_resort}, {proposal_types::add}, {credential_types::basic}};
    auto rc_ext = make_required_capabilities(rc);
    ASSERT_TRUE(rc_ext);
    EXPECT_EQ(rc_ext->extension_type, extension_types::required_capabilities);
    EXPECT_EQ(*required_capabilities_of(*rc_ext), rc);

    std::vector<ExternalSender> senders{{Bytes(32, 9), Credential::basic(tv::to_bytes("ds"))}};
    auto es_ext = make_external_senders(senders);
    ASSERT_TRUE(es_ext);
    EXPECT_EQ(*external_senders_of(*es_ext), senders);

    auto app_ext = make_application_id(tv::as_bytes("device-1"));
    ASSERT_TRUE(app_ext);
    EXPECT_EQ(*application_id_of(*app_ext), tv::to_bytes("device-1"));

    // The nodes cover a leaf, a blank and a parent. Index 2 is a leaf position in a real tree, yet
    // the parent there round-trips: this codec carries the list without checking placement.
    RatchetTree tree;
    tree.nodes.emplace_back(Node{make_leaf(make_member())});
    tree.nodes.emplace_back(std::nullopt);
    tree.nodes.emplace_back(Node{ParentNode{Bytes(32, 4), {}, {0}}});
    auto tree_ext = make_ratchet_tree(tree);
    ASSERT_TRUE(tree_ext);
    EXPECT_EQ(*ratchet_tree_of(*tree_ext), tree);

    // A payload with a byte too many is refused.
    Extension padded = *app_ext;
    // The identifier has its own length prefix inside the extension data, so the added zero is
    // left over after it is read.
    padded.extension_data.push_back(0);
    EXPECT_FALSE(application_id_of(padded));
}

}  // namespace

namespace {

// A commit that exercises every proposal type, a path and both kinds of
// credential, sent as a PublicMessage.
MLSMessage rich_message() {
    Member m = make_member();
    KeyPackage kp = make_key_package(m);
    LeafNode committer = make_leaf(m);
    committer.leaf_node_source = LeafNodeSource::commit;
    committer.lifetime = {};
    committer.parent_hash = Bytes(32, 5);
    // The chain mixes certificate lengths on purpose. 40 fits a one-byte length prefix, 70 is
    // above the one-byte limit of 63 and is written as 0x4046, and the middle one is empty.
    committer.credential = Credential{credential_types::x509, {}, {Bytes(40, 1), Bytes{}, Bytes(70, 2)}};
    // Only the fields belonging to each PSK type are encoded. The others hold what the decoder
    // leaves in them, or the equality check on the decoded message would fail.
    PreSharedKeyID resumption{PskType::resumption, {}, ResumptionPskUsage::branch, tv::to_bytes("old"), 9, Bytes(32, 3)};
    PreSharedKeyID external{PskType::external, tv::to_bytes("psk"), ResumptionPskUsage::application, {}, 0, Bytes(32, 4)};

    Commit commit;
    // Eight proposals are inline and the last entry is a 32-byte reference, so both forms of
    // ProposalOrRef are encoded.
    commit.proposals = {
        ProposalOrRef{Proposal{Add{kp}}},
        ProposalOrRef{Proposal{Update{committer}}},
        ProposalOrRef{Proposal{Remove{3}}},
        ProposalOrRef{Proposal{PreSharedKey{resumption}}},
        ProposalOrRef{Proposal{PreSharedKey{external}}},
        ProposalOrRef{Proposal{ReInit{tv::to_bytes("new"), ProtocolVersion::mls10, 1, {make_last_resort()}}}},
        ProposalOrRef{Proposal{ExternalInit{Bytes(32, 6)}}},
        ProposalOrRef{Proposal{GroupContextExtensions{{*make_application_id(tv::as_bytes("x"))}}}},
        ProposalOrRef{Bytes(32, 7)},
    };
    // One node has a ciphertext and the other has none, which covers the empty list too.
    commit.path = UpdatePath{committer, {UpdatePathNode{Bytes(32, 8), {HPKECiphertext{Bytes(32, 9), Bytes(48, 10)}}},
                                         UpdatePathNode{Bytes(32, 11), {}}}};
    PublicMessage pub;
    pub.content.group_id = tv::to_bytes("group");
    pub.content.epoch = 4;
    // The membership tag is carried only for member senders and the confirmation tag only for
    // commits, so this combination puts both on the wire.
    pub.content.sender = Sender{SenderType::member, 2};
    pub.content.authenticated_data = tv::to_bytes("ad");
    pub.content.content = std::move(commit);
    // The signature and tags are filler. Decoding checks their form, not their validity.
    pub.auth.signature = Bytes(64, 12);
    pub.auth.confirmation_tag = Bytes(32, 13);
    pub.membership_tag = Bytes(32, 14);
    return MLSMessage{ProtocolVersion::mls10, std::move(pub)};
}

TEST(MessagesDecode, EveryStrictPrefixOfAMessageFails) {
    const MLSMessage msg = rich_message();
    auto bytes = encode_to_bytes(msg);
    ASSERT_TRUE(bytes);
    auto back = decode_from_bytes<MLSMessage>(*bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, msg);
    // The full length is left out because it must decode. The longest prefix cuts the final
    // membership tag to 31 of its 32 bytes.
    for (std::size_t n = 0; n < bytes->size(); ++n)
        EXPECT_FALSE(decode_from_bytes<MLSMessage>(tv::ByteView(*bytes).first(n))) << "prefix of " << n << " bytes";
}

TEST(MessagesDecode, AlteredBytesNeverDecodeOutOfBounds) {
    // Each single-byte change either fails or decodes to something that
    // re-encodes to exactly the altered bytes (no silent normalisation).
    auto bytes = encode_to_bytes(rich_message());
    ASSERT_TRUE(bytes);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        // The top two bits of a length prefix select its size, so 0x40 and 0x80 change how many
        // bytes are read as length. The group id's 0x05 becomes 0x45, which with the following 'g'
        // (0x67) reads as a length of 0x0567, or 1383.
        for (std::uint8_t flip : {0x01, 0x40, 0x80}) {
            Bytes altered = *bytes;
            altered[i] ^= flip;
            auto m = decode_from_bytes<MLSMessage>(altered);
            // Refusal is an acceptable outcome. Only accepted input has to re-encode to the same
            // bytes, which rules out a length written in a longer form than needed.
            if (!m) continue;
            auto again = encode_to_bytes(*m);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, altered) << "byte " << i << " ^ " << int(flip);
        }
    }
}

}  // namespace
