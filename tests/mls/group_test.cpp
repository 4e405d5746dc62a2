// Members that create, add, talk and remove among themselves: what the
// passive-client vectors cannot show, since there this client never sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"

namespace {

using tv::Bytes;
using tv::ByteView;
using namespace tv::mls;

const crypto::CipherSuite& suite() { return *crypto::cipher_suite(1); }

// A client's keys and its key package.
struct Client {
    crypto::KeyPair sig = *suite().signature_generate();
    crypto::KeyPair enc = *suite().hpke().generate_key_pair();
    crypto::KeyPair init = *suite().hpke().generate_key_pair();
    KeyPackage kp;

    explicit Client(const char* name) {
        LeafNode& leaf = kp.leaf_node;
        leaf.encryption_key = enc.public_key;
        leaf.signature_key = sig.public_key;
        leaf.credential = Credential::basic(tv::to_bytes(name));
        leaf.capabilities.versions = {1};
        leaf.capabilities.cipher_suites = {1};
        leaf.capabilities.credentials = {credential_types::basic};
        leaf.leaf_node_source = LeafNodeSource::key_package;
        leaf.lifetime = {0, std::numeric_limits<std::uint64_t>::max()};
        EXPECT_TRUE(leaf.sign(suite(), sig.private_key));
        kp.cipher_suite = 1;
        kp.init_key = init.public_key;
        EXPECT_TRUE(kp.sign(suite(), sig.private_key));
    }

    tv::Result<group::Group> join(const MLSMessage& welcome) const {
        const group::JoinKeys keys{kp, init.private_key, enc.private_key, sig.private_key};
        return group::Group::join(suite(), std::get<Welcome>(welcome.message), keys, {});
    }
};

Bytes bytes_of(ByteView v) { return Bytes(v.begin(), v.end()); }

TEST(Group, MembersAddTalkAndRemove) {
    Client alice("alice"), bob("bob"), carol("carol");
    auto a = group::Group::create(suite(), tv::to_bytes("group-1"), alice.kp.leaf_node, alice.enc.private_key,
                                  alice.sig.private_key);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->epoch(), 0u);

    // Alice adds Bob; Bob joins from the Welcome and both agree on the epoch.
    auto add_bob = a->commit(std::span(&bob.kp, 1), {});
    ASSERT_TRUE(add_bob) << add_bob.error().text();
    ASSERT_TRUE(add_bob->welcome);
    ASSERT_TRUE(a->merge_pending_commit());
    auto b = bob.join(*add_bob->welcome);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->own_leaf(), 1u);
    EXPECT_EQ(b->epoch(), 1u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));

    // Application messages both ways; a replay is refused.
    auto hello = a->protect_application(tv::to_bytes("hello bob"));
    ASSERT_TRUE(hello) << hello.error().text();
    auto got = b->process(*hello);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->content_type, ContentType::application);
    EXPECT_EQ(got->sender.index, 0u);
    EXPECT_EQ(got->application_data, tv::to_bytes("hello bob"));
    EXPECT_FALSE(b->process(*hello));
    auto reply = b->protect_application(tv::to_bytes("hi alice"));
    ASSERT_TRUE(reply);
    auto got_reply = a->process(*reply);
    ASSERT_TRUE(got_reply) << got_reply.error().text();
    EXPECT_EQ(got_reply->application_data, tv::to_bytes("hi alice"));

    // Bob adds Carol; Alice follows the commit, Carol joins.
    auto add_carol = b->commit(std::span(&carol.kp, 1), {});
    ASSERT_TRUE(add_carol) << add_carol.error().text();
    ASSERT_TRUE(b->merge_pending_commit());
    auto followed = a->process(add_carol->commit);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_TRUE(followed->new_epoch);
    auto c = carol.join(*add_carol->welcome);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(c->epoch_authenticator()));

    // A commit of the last epoch is refused now.
    EXPECT_TRUE(a->process(add_bob->commit).error().is(group::kWrongEpoch));

    // Carol removes Bob: Bob learns he is out, Alice follows, Bob's old
    // messages no longer reach anyone.
    const tree::LeafIndex bob_leaf = 1;
    auto remove_bob = c->commit({}, std::span(&bob_leaf, 1));
    ASSERT_TRUE(remove_bob) << remove_bob.error().text();
    EXPECT_FALSE(remove_bob->welcome);
    ASSERT_TRUE(c->merge_pending_commit());
    auto out = b->process(remove_bob->commit);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->removed);
    EXPECT_FALSE(b->active());
    EXPECT_TRUE(b->protect_application(tv::to_bytes("still here?")).error().is(group::kGroupInactive));
    auto followed_remove = a->process(remove_bob->commit);
    ASSERT_TRUE(followed_remove) << followed_remove.error().text();
    EXPECT_EQ(a->epoch(), 3u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(c->epoch_authenticator()));
    EXPECT_FALSE(a->tree().leaf(bob_leaf));

    auto after = c->protect_application(tv::to_bytes("bob is gone"));
    ASSERT_TRUE(after);
    auto got_after = a->process(*after);
    ASSERT_TRUE(got_after) << got_after.error().text();
    EXPECT_EQ(got_after->application_data, tv::to_bytes("bob is gone"));
}

TEST(Group, RefusedCommitLeavesTheGroupAsItWas) {
    Client alice("alice"), bob("bob"), carol("carol");
    auto a = group::Group::create(suite(), tv::to_bytes("group-2"), alice.kp.leaf_node, alice.enc.private_key,
                                  alice.sig.private_key);
    ASSERT_TRUE(a);
    auto add_bob = a->commit(std::span(&bob.kp, 1), {});
    ASSERT_TRUE(add_bob);
    ASSERT_TRUE(a->merge_pending_commit());
    auto b = bob.join(*add_bob->welcome);
    ASSERT_TRUE(b);

    auto add_carol = a->commit(std::span(&carol.kp, 1), {});
    ASSERT_TRUE(add_carol);
    // The same commit altered in transit (one bit of its confirmation tag,
    // which the membership tag also covers) is refused and Bob's state stays.
    MLSMessage tampered = add_carol->commit;
    std::get<PublicMessage>(tampered.message).auth.confirmation_tag[0] ^= 1;
    const Bytes before = bytes_of(b->epoch_authenticator());
    EXPECT_FALSE(b->process(tampered));
    EXPECT_EQ(b->epoch(), 1u);
    EXPECT_EQ(bytes_of(b->epoch_authenticator()), before);

    // A commit that is not merged leaves its author in the old epoch; the
    // untampered one still applies at Bob.
    EXPECT_EQ(a->epoch(), 1u);
    ASSERT_TRUE(a->merge_pending_commit());
    auto applied = b->process(add_carol->commit);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    EXPECT_TRUE(a->merge_pending_commit().error().is(group::kNoPendingCommit));
}

}  // namespace
