// This member's key packages in storage and the Welcomes they open: what is
// stored and under which key, and which stored key package a Welcome uses.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/key_package_record.hpp"
#include "mls/group/key_packages.hpp"
#include "mls/storage_ids.hpp"

namespace {

using tv::Bytes;
using tv::ByteView;
using namespace tv::mls;

// Suite 1 hashes with SHA-256 and signs with Ed25519, which is where the 32-byte reference checked
// below comes from.
const crypto::CipherSuite& suite() { return *crypto::cipher_suite(1); }

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Begins an hour ago, so that it is already valid when checked, and ends 7,257,600 seconds ahead,
// which is 84 days.
Lifetime current_lifetime() { return {now() - 3600, now() + 7'257'600}; }

// A device identity: basic credential and its own Ed25519 key pair.
struct Identity {
    // Generated anew for each Identity, so two of them never share a signing key even if given the
    // same name.
    crypto::KeyPair sig = *suite().signature_generate();
    Credential credential;

    explicit Identity(const char* name) : credential(Credential::basic(tv::to_bytes(name))) {}
    // Passes on a public and private key that belong together. The mismatch case further down
    // builds its MemberIdentity by hand in order to break that pairing.
    group::MemberIdentity member() const { return {credential, sig.public_key, sig.private_key}; }
};

// The storage key written out by hand, so a fault in the shared helpers
// shows here.
Bytes expected_key(ByteView ref) {
    // The key is a label, the reference as a JSON list of decimal numbers, and two raw bytes. A
    // reference of {1, 2} would give KeyPackage{"value":{"vec":[1,2]}} followed by the bytes 0 and
    // 1.
    std::string key = R"(KeyPackage{"value":{"vec":[)";
    for (std::size_t i = 0; i < ref.size(); ++i) key += (i ? "," : "") + std::to_string(ref[i]);
    key += "]}}";
    Bytes out = tv::to_bytes(key);
    out.push_back(0x00);
    out.push_back(0x01);
    return out;
}

// Checks the returned key package, its reference and the stored record against one another, for
// both ordinary and last-resort packages.
TEST(KeyPackageStore, GeneratedKeyPackageIsValidAndStoredUnderItsRef) {
    for (bool last_resort : {false, true}) {
        SCOPED_TRACE(last_resort ? "last resort" : "ordinary");
        MemoryStorage storage;
        const Identity me("device-1");
        auto made = group::generate_key_package(suite(), storage, me.member(), current_lifetime(), last_resort);
        ASSERT_TRUE(made) << made.error().text();
        const KeyPackage& kp = made->key_package;
        ASSERT_TRUE(kp.validate(suite(), now())) << kp.validate(suite(), now()).error().text();
        EXPECT_EQ(kp.leaf_node.credential, me.credential);
        EXPECT_EQ(kp.leaf_node.signature_key, me.sig.public_key);
        EXPECT_EQ(made->ref.size(), 32u);
        // Computed again from the finished key package, so a reference taken before signing or
        // before the extension was added would show up here.
        EXPECT_EQ(made->ref, *kp.ref(suite()));
        // The last-resort extension is the only one a key package may carry.
        EXPECT_EQ(kp.extensions.size(), last_resort ? 1u : 0u);
        EXPECT_EQ(find_extension(kp.extensions, extension_types::last_resort) != nullptr, last_resort);

        ASSERT_EQ(storage.size(), 1u);
        auto value = storage.get(expected_key(made->ref));
        ASSERT_TRUE(value);
        // The length check matters for the next two: a value of one lone quote would satisfy both
        // front() and back().
        ASSERT_GE(value->size(), 2u);
        EXPECT_EQ(value->front(), '"');
        EXPECT_EQ(value->back(), '"');
        auto record = group::decode_key_package_record(*value);
        ASSERT_TRUE(record) << record.error().text();
        EXPECT_EQ(record->key_package, kp);
        EXPECT_EQ(record->last_resort, last_resort);
    }
}

// Two packages for one identity must share neither HPKE key, and inside one package the init key
// must differ from the leaf's encryption key. Equal references would also collide in storage,
// leaving one entry instead of two.
TEST(KeyPackageStore, EveryKeyPackageHasFreshKeys) {
    MemoryStorage storage;
    const Identity me("device-1");
    auto one = group::generate_key_package(suite(), storage, me.member(), current_lifetime(), false);
    auto two = group::generate_key_package(suite(), storage, me.member(), current_lifetime(), false);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->key_package.init_key, two->key_package.init_key);
    EXPECT_NE(one->key_package.leaf_node.encryption_key, two->key_package.leaf_node.encryption_key);
    EXPECT_NE(one->key_package.init_key, one->key_package.leaf_node.encryption_key);
    EXPECT_NE(one->ref, two->ref);
    EXPECT_EQ(storage.size(), 2u);
}

TEST(KeyPackageStore, UnusableInputsStoreNothing) {
    const Identity me("device-1"), other("device-2");
    // Begins 20 seconds after it ends, so no moment lies inside it.
    const Lifetime inverted{now() + 10, now() - 10};
    const struct {
        const char* name;
        group::MemberIdentity identity;
        Lifetime lifetime;
        // A pointer to the expected sentinel, so that each row is checked for its own reason of
        // refusal and not merely for failing.
        const tv::Sentinel* error;
    } cases[] = {
        {"signing key of another identity", {me.credential, me.sig.public_key, other.sig.private_key},
         current_lifetime(), &group::kSignatureKeyMismatch},
        {"lifetime ends before it begins", me.member(), inverted, &group::kEmptyLifetime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so the final size of 0 speaks for that case alone: the inputs
        // must be rejected before anything is written.
        MemoryStorage storage;
        auto made = group::generate_key_package(suite(), storage, c.identity, c.lifetime, false);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().is(*c.error)) << made.error().text();
        EXPECT_EQ(storage.size(), 0u);
    }
}

TEST(KeyPackageStore, VecIdentifierJson) {
    const struct {
        Bytes bytes;
        const char* json;
    } cases[] = {
        {{}, R"({"value":{"vec":[]}})"},
        {{1, 2}, R"({"value":{"vec":[1,2]}})"},
        {{0, 9, 10, 99, 100, 255}, R"({"value":{"vec":[0,9,10,99,100,255]}})"},
    };
    // The rows cover an empty list and numbers of one, two and three digits. Bytes are written as
    // unsigned decimals without spaces or leading zeros; any other spelling would change the
    // storage keys built from them.
    for (const auto& c : cases) EXPECT_EQ(vec_identifier_json(c.bytes), c.json);
}

// A group made by Alice that adds a stranger, then this device's current
// identity, then its old one: one Welcome with an entry for each.
struct WelcomeFixture {
    Identity alice_id{"alice"}, stranger_id{"stranger"}, current_id{"device-new"}, old_id{"device-old"};
    // my_store holds both of this device's key packages, while the stranger's lies in a store of
    // its own and so cannot be found when a Welcome is staged from my_store.
    MemoryStorage alice_store, stranger_store, my_store;
    group::NewKeyPackage alice_kp, stranger_kp, current_kp, old_kp;
    // Optional because the group can only be created in the constructor body, once Alice's key
    // package exists.
    std::optional<group::Group> alice;
    Welcome welcome;

    // Makes the four key packages, founds Alice's group and adds the other three in one commit.
    // Failures use EXPECT because ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit WelcomeFixture(group::GroupConfig alice_config = {}) {
        alice_kp = *group::generate_key_package(suite(), alice_store, alice_id.member(), current_lifetime(), false);
        stranger_kp =
            *group::generate_key_package(suite(), stranger_store, stranger_id.member(), current_lifetime(), false);
        current_kp = *group::generate_key_package(suite(), my_store, current_id.member(), current_lifetime(), false);
        // The only last-resort package here, which lets a test tell from the staged result which
        // of the two was used.
        old_kp = *group::generate_key_package(suite(), my_store, old_id.member(), current_lifetime(), true);
        // Group::create needs the private key of Alice's leaf, which is read back from the record
        // stored for her key package.
        auto own = group::decode_key_package_record(*alice_store.get(group::key_package_storage_key(alice_kp.ref)));
        auto created = group::Group::create(suite(), tv::to_bytes("welcome-group"), alice_kp.key_package.leaf_node,
                                            own->encryption_priv, alice_id.sig.private_key, {}, alice_config);
        EXPECT_TRUE(created) << created.error().text();
        alice.emplace(std::move(*created));
        // This order fixes both the Welcome's entries and the leaves: stranger 1, current 2, old
        // 3, with Alice at 0.
        const KeyPackage adds[] = {stranger_kp.key_package, current_kp.key_package, old_kp.key_package};
        auto out = alice->commit(adds, {});
        EXPECT_TRUE(out) << out.error().text();
        EXPECT_TRUE(alice->merge_pending_commit());
        welcome = std::get<Welcome>(out->welcome->message);
    }
};

TEST(KeyPackageStore, WelcomeIsStagedWithTheFirstEntryHeldHere) {
    WelcomeFixture f;
    ASSERT_EQ(f.welcome.secrets.size(), 3u);
    ASSERT_EQ(f.welcome.secrets[0].new_member, f.stranger_kp.ref);

    // The entries' order decides; the stranger's entry is skipped either way.
    struct Case {
        const char* name;
        std::vector<std::size_t> order;
        const group::NewKeyPackage* expected;
        const Identity* identity;
        tv::mls::tree::LeafIndex leaf;
        bool last_resort;
    } cases[] = {
        {"current first", {0, 1, 2}, &f.current_kp, &f.current_id, 2, false},
        {"old first", {0, 2, 1}, &f.old_kp, &f.old_id, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Welcome w = f.welcome;
        w.secrets.clear();
        // Order {0, 2, 1} gives stranger, old, current. The first reference is not in my_store, so
        // the old package is the first hit and the group opens at leaf 3. Reordering entries does
        // not move leaves, which are fixed by the tree.
        for (std::size_t i : c.order) w.secrets.push_back(f.welcome.secrets[i]);
        auto staged = group::stage_welcome(f.my_store, w, group::GroupConfig{});
        ASSERT_TRUE(staged) << staged.error().text();
        EXPECT_EQ(staged->key_package_ref, c.expected->ref);
        EXPECT_EQ(staged->last_resort, c.last_resort);
        group::Group& g = staged->group;
        EXPECT_EQ(g.own_leaf(), c.leaf);
        EXPECT_EQ(g.tree().leaf(g.own_leaf())->signature_key, c.identity->sig.public_key);
        EXPECT_EQ(g.epoch(), 1u);
        EXPECT_EQ(Bytes(g.epoch_authenticator().begin(), g.epoch_authenticator().end()),
                  Bytes(f.alice->epoch_authenticator().begin(), f.alice->epoch_authenticator().end()));

        // Key packages keep no signing key: the staged group sends only once
        // it is given one.
        EXPECT_TRUE(g.protect_application(tv::to_bytes("hi")).error().is(group::kNoSigner));
        // Must be the private half of the signature key in the member's own leaf, as that is the
        // key Alice verifies the message with.
        g.set_signer(c.identity->sig.private_key);
        auto hi = g.protect_application(tv::to_bytes("hi"));
        ASSERT_TRUE(hi) << hi.error().text();
        // Alice is shared by both cases. The senders are leaf 2 and then leaf 3, each with its own
        // message keys, so the second "hi" is not taken for a replay.
        auto got = f.alice->process(*hi);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->application_data, tv::to_bytes("hi"));
    }
    // Staging consumes nothing: completing the join does.
    EXPECT_EQ(f.my_store.size(), 2u);
}

TEST(KeyPackageStore, WelcomeWithoutEntryHeldHereIsRefused) {
    WelcomeFixture f;
    MemoryStorage empty;
    auto none = group::stage_welcome(empty, f.welcome, {});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(group::kNoStoredKeyPackage));

    Welcome strangers_only = f.welcome;
    // Keeps only entry 0, the stranger's. The store is not empty this time, but neither of its key
    // packages is named in the Welcome.
    strangers_only.secrets.resize(1);
    auto only = group::stage_welcome(f.my_store, strangers_only, {});
    ASSERT_FALSE(only);
    EXPECT_TRUE(only.error().is(group::kNoStoredKeyPackage));
}

TEST(KeyPackageStore, UnreadableRecordIsReported) {
    WelcomeFixture f;
    const Bytes key = group::key_package_storage_key(f.current_kp.ref);
    const Bytes good = *f.my_store.get(key);
    // The stored value without its surrounding quotes, so no longer a JSON string.
    const Bytes bare(good.begin() + 1, good.end() - 1);
    Bytes bad_base64 = good;
    // Index 1 is the first character inside the quotes, and '!' is not in the base64 alphabet.
    bad_base64[1] = '!';
    // Valid base64, but it decodes to only three bytes, too few for a record.
    Bytes truncated = tv::to_bytes("\"AAAA\"");
    const Bytes cases[] = {bare, bad_base64, truncated, tv::to_bytes("\"\"")};
    for (const Bytes& value : cases) {
        f.my_store.put(key, value);
        auto staged = group::stage_welcome(f.my_store, f.welcome, {});
        ASSERT_FALSE(staged);
        // The old package's record is intact and also has an entry in this Welcome, yet staging
        // does not fall back to it: a damaged record for the first match is reported.
        EXPECT_TRUE(staged.error().is(group::kKeyPackageRecordUnreadable)) << staged.error().text();
    }
}

TEST(KeyPackageStore, WelcomeCarriesTheTreeOnlyWhenConfigured) {
    group::GroupConfig no_tree;
    no_tree.ratchet_tree_extension = false;
    WelcomeFixture f(no_tree);
    auto staged = group::stage_welcome(f.my_store, f.welcome, {});
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().is(group::kNoRatchetTree));

    // With the tree from elsewhere the same Welcome opens.
    auto record = group::decode_key_package_record(*f.my_store.get(group::key_package_storage_key(f.current_kp.ref)));
    ASSERT_TRUE(record);
    // The record supplies the key package and two private keys. The signing key has to come from
    // the identity, since records do not hold it.
    const group::JoinKeys keys{record->key_package, record->init_priv, record->encryption_priv,
                               f.current_id.sig.private_key};
    // Alice has merged the commit, so her tree is that of the epoch the Welcome leads into. A tree
    // from another epoch would not match it.
    auto joined = group::Group::join(suite(), f.welcome, keys, {}, &f.alice->tree());
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(joined->own_leaf(), 2u);

    // The counterpart with the default configuration: the same call succeeds, so the missing tree
    // alone caused the failure above.
    WelcomeFixture with_tree;
    EXPECT_TRUE(group::stage_welcome(with_tree.my_store, with_tree.welcome, {}));
}

}  // namespace
