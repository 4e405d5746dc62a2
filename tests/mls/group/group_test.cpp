// Members that create, add, talk and remove among themselves: what the
// passive-client vectors cannot show, since there this client never sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"
#include "test_client.hpp"

namespace {

using tv::Bytes;
using tv::ByteView;
using namespace tv::mls;

using test_support::Client;
using test_support::suite;

// Copies the viewed bytes into an owned value, so results can be compared by content and a value
// saved before a call stays as it was while the group moves on.
Bytes bytes_of(ByteView v) { return Bytes(v.begin(), v.end()); }

// Each of the three members commits once: Alice adds Bob (epoch 0 to 1), Bob adds Carol (1 to 2),
// Carol removes Bob (2 to 3). After each commit the epoch authenticators are compared, since equal
// values show that the members derived the same epoch secrets.
TEST(Group, MembersAddTalkAndRemove) {
    Client alice("alice"), bob("bob"), carol("carol");
    auto a = group::Group::create(suite(), tv::to_bytes("group-1"), alice.kp.leaf_node, alice.enc.private_key,
                                  alice.sig.private_key);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->epoch(), 0u);

    // Alice adds Bob; Bob joins from the Welcome and both agree on the epoch.
    auto add_bob = a->commit(std::span(&bob.kp, 1), {});
    ASSERT_TRUE(add_bob) << add_bob.error().text();
    // The Welcome is optional in the result: a commit that adds someone carries one, while the
    // plain removal further down must not.
    ASSERT_TRUE(add_bob->welcome);
    // commit() only prepares the new epoch. Without this merge Alice would stay in epoch 0 and her
    // authenticator could not match Bob's, who joins straight into epoch 1.
    ASSERT_TRUE(a->merge_pending_commit());
    auto b = bob.join(*add_bob->welcome);
    ASSERT_TRUE(b) << b.error().text();
    // The creator sits at leaf 0, so the first member added takes leaf 1. The sender index checks
    // and the later removal by index rely on this.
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
    // The first process() used up the key for this message, so the identical ciphertext cannot be
    // opened a second time.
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
    // new_epoch tells the caller that this message was a commit that has been applied. Alice needs
    // no merge of her own, because merging is only for the author of a commit.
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
    // The first argument lists key packages to add and the second leaf indices to remove. Here
    // nobody is added and the one-element span names leaf 1.
    auto remove_bob = c->commit({}, std::span(&bob_leaf, 1));
    ASSERT_TRUE(remove_bob) << remove_bob.error().text();
    EXPECT_FALSE(remove_bob->welcome);
    ASSERT_TRUE(c->merge_pending_commit());
    // Being removed is reported as a successful result with `removed` set, not as an error, so a
    // caller has to look at that flag. From then on the group is inactive and sending fails with
    // kGroupInactive.
    auto out = b->process(remove_bob->commit);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->removed);
    EXPECT_FALSE(b->active());
    EXPECT_TRUE(b->protect_application(tv::to_bytes("still here?")).error().is(group::kGroupInactive));
    auto followed_remove = a->process(remove_bob->commit);
    ASSERT_TRUE(followed_remove) << followed_remove.error().text();
    // One epoch for each merged commit: add Bob, add Carol, remove Bob.
    EXPECT_EQ(a->epoch(), 3u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(c->epoch_authenticator()));
    // Carol still holds leaf 2 to the right, so the tree cannot shrink and Bob's place stays in it
    // as a blank leaf.
    EXPECT_FALSE(a->tree().leaf(bob_leaf));

    auto after = c->protect_application(tv::to_bytes("bob is gone"));
    ASSERT_TRUE(after);
    auto got_after = a->process(*after);
    ASSERT_TRUE(got_after) << got_after.error().text();
    EXPECT_EQ(got_after->application_data, tv::to_bytes("bob is gone"));
}

// Covers both sides of a commit that does not take effect at once: a receiver that refuses it must
// keep its state, and an author who has not merged it must stay in the old epoch.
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

    // This commit stays pending at Alice until the merge near the end, so the checks in between
    // run while she is still in epoch 1.
    auto add_carol = a->commit(std::span(&carol.kp, 1), {});
    ASSERT_TRUE(add_carol);
    // The same commit altered in transit (one bit of its confirmation tag,
    // which the membership tag also covers) is refused and Bob's state stays.
    MLSMessage tampered = add_carol->commit;
    // Works on a copy, because the unaltered commit is processed later. std::get throws unless the
    // message is a PublicMessage, so this step depends on a group that sends its commits in the
    // clear.
    std::get<PublicMessage>(tampered.message).auth.confirmation_tag[0] ^= 1;
    // Taken before the refused call. The epoch number alone would not reveal secrets that were
    // changed and left behind by a half-applied commit.
    const Bytes before = bytes_of(b->epoch_authenticator());
    EXPECT_FALSE(b->process(tampered));
    EXPECT_EQ(b->epoch(), 1u);
    EXPECT_EQ(bytes_of(b->epoch_authenticator()), before);

    // A commit that is not merged leaves its author in the old epoch; the
    // untampered one still applies at Bob.
    EXPECT_EQ(a->epoch(), 1u);
    ASSERT_TRUE(a->merge_pending_commit());
    // Accepting the original now also proves that the refused copy used up nothing Bob needs for
    // the real commit.
    auto applied = b->process(add_carol->commit);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    // A merge consumes the pending commit, so a second merge has nothing to apply and fails
    // without moving the epoch.
    EXPECT_TRUE(a->merge_pending_commit().error().is(group::kNoPendingCommit));
}

// Settings for a member that sends its commits encrypted and refuses public ones. A padding_block
// of 0 means no padding.
group::GroupConfig ciphertext_only(std::uint32_t padding_block = 0) {
    group::GroupConfig config;
    config.ciphertext_only = true;
    config.padding_block = padding_block;
    return config;
}

// Throws std::bad_variant_access when the message is not private, so it suits only output of
// ciphertext-only groups. The reference points into `m`, which must outlive it.
const PrivateMessage& private_of(const MLSMessage& m) { return std::get<PrivateMessage>(m.message); }

// The same life cycle with encrypted commits, and with two members added by a single commit. It
// ends in epoch 2, not 3, because both additions share one epoch change.
TEST(Group, CiphertextOnlyMembersAddTalkAndRemove) {
    Client alice("alice"), bob("bob"), carol("carol");
    auto a = alice.create("group-private", ciphertext_only());
    ASSERT_TRUE(a) << a.error().text();

    // Both added in one commit, which goes out encrypted.
    const KeyPackage adds[] = {bob.kp, carol.kp};
    // The order of the array decides the leaves: Bob comes first and gets leaf 1, Carol gets leaf
    // 2.
    auto add = a->commit(adds, {});
    ASSERT_TRUE(add) << add.error().text();
    EXPECT_EQ(add->commit.wire_format(), WireFormat::private_message);
    // The content type is readable on a PrivateMessage without decrypting it, so an outsider can
    // still tell a commit from application data.
    EXPECT_EQ(private_of(add->commit).content_type, ContentType::commit);
    ASSERT_TRUE(a->merge_pending_commit());
    // One Welcome serves both joiners, each opening the entry made for its own key package. The
    // configuration is each member's local choice and has to be passed again on joining.
    auto b = bob.join(*add->welcome, ciphertext_only());
    auto c = carol.join(*add->welcome, ciphertext_only());
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(b->own_leaf(), 1u);
    EXPECT_EQ(c->own_leaf(), 2u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(c->epoch_authenticator()));

    auto hello = a->protect_application(tv::to_bytes("hello both"));
    ASSERT_TRUE(hello);
    // Each receiver keeps its own record of used keys, so the same ciphertext opens once at Bob
    // and once at Carol.
    for (group::Group* g : {&*b, &*c}) {
        auto got = g->process(*hello);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->application_data, tv::to_bytes("hello both"));
    }
    auto reply = c->protect_application(tv::to_bytes("hi from carol"));
    ASSERT_TRUE(reply);
    for (group::Group* g : {&*a, &*b}) {
        auto got = g->process(*reply);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->sender.index, 2u);
        EXPECT_EQ(got->application_data, tv::to_bytes("hi from carol"));
    }

    // Bob, not the creator, removes Carol; his encrypted commit is followed by
    // Alice and tells Carol she is out.
    const tree::LeafIndex carol_leaf = 2;
    auto remove = b->commit({}, std::span(&carol_leaf, 1));
    ASSERT_TRUE(remove) << remove.error().text();
    EXPECT_EQ(remove->commit.wire_format(), WireFormat::private_message);
    ASSERT_TRUE(b->merge_pending_commit());
    auto followed = a->process(remove->commit);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_TRUE(followed->new_epoch);
    EXPECT_EQ(followed->sender.index, 1u);
    // The commit is encrypted under the epoch it ends, in which Carol is still a member. That is
    // why she can open it and learn of her removal.
    auto out = c->process(remove->commit);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->removed);
    EXPECT_EQ(a->epoch(), 2u);
    EXPECT_EQ(b->epoch(), 2u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    // The transcript hash covers the history of commits. Bob reached it by merging his own commit
    // and Alice by processing it, and both paths must give the same value.
    EXPECT_EQ(bytes_of(a->interim_transcript_hash()), bytes_of(b->interim_transcript_hash()));
    // Carol held the rightmost leaf, so the tree shrinks past it.
    EXPECT_EQ(a->tree().n_leaves(), 2u);

    auto after = b->protect_application(tv::to_bytes("just us"));
    ASSERT_TRUE(after);
    auto got_after = a->process(*after);
    ASSERT_TRUE(got_after) << got_after.error().text();
    EXPECT_EQ(got_after->application_data, tv::to_bytes("just us"));
}

// Members of one group may be configured differently: Alice sends commits in the clear while Bob
// takes only encrypted messages. His refusal must leave his state untouched and the group usable.
TEST(Group, CiphertextOnlyMemberRefusesPublicMessages) {
    Client alice("alice"), bob("bob"), carol("carol");
    auto a = alice.create("group-mixed");
    ASSERT_TRUE(a);
    auto add_bob = a->commit(std::span(&bob.kp, 1), {});
    ASSERT_TRUE(add_bob);
    ASSERT_TRUE(a->merge_pending_commit());
    auto b = bob.join(*add_bob->welcome, ciphertext_only());
    ASSERT_TRUE(b) << b.error().text();

    auto add_carol = a->commit(std::span(&carol.kp, 1), {});
    ASSERT_TRUE(add_carol);
    // Guards the point of the test: if Alice's commit were encrypted, Bob would have no reason to
    // refuse it.
    ASSERT_EQ(add_carol->commit.wire_format(), WireFormat::public_message);
    const Bytes before = bytes_of(b->epoch_authenticator());
    auto refused = b->process(add_carol->commit);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(group::kPublicMessageRefused));
    EXPECT_EQ(b->epoch(), 1u);
    EXPECT_EQ(bytes_of(b->epoch_authenticator()), before);

    // Encrypted traffic still flows, and a member that sends in the clear
    // follows Bob's encrypted commit.
    a->discard_pending_commit();
    // With her commit dropped, Alice is still in epoch 1, the same as Bob, so he can open this
    // message. Had she merged instead, the two would have parted.
    auto hello = a->protect_application(tv::to_bytes("still there"));
    ASSERT_TRUE(hello);
    auto got = b->process(*hello);
    ASSERT_TRUE(got) << got.error().text();
    // A commit with nothing to add or remove still starts a new epoch, with fresh key material
    // from its author.
    auto update = b->commit({}, {});
    ASSERT_TRUE(update) << update.error().text();
    ASSERT_EQ(update->commit.wire_format(), WireFormat::private_message);
    ASSERT_TRUE(b->merge_pending_commit());
    auto followed = a->process(update->commit);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(a->epoch(), 2u);
    EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
}

// Runs the same steps with public and with encrypted commits, as a delivery service may hand a
// sender's message back to it. The error differs by form while the commit is pending and is the
// same after the merge.
TEST(Group, OwnCommitComingBackIsRefused) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "private" : "public");
        Client alice("alice"), bob("bob");
        const group::GroupConfig config = encrypted ? ciphertext_only() : group::GroupConfig{};
        auto a = alice.create("group-echo", config);
        ASSERT_TRUE(a);
        auto add_bob = a->commit(std::span(&bob.kp, 1), {});
        ASSERT_TRUE(add_bob);
        ASSERT_TRUE(a->merge_pending_commit());
        auto b = bob.join(*add_bob->welcome, config);
        ASSERT_TRUE(b) << b.error().text();

        auto update = a->commit({}, {});
        ASSERT_TRUE(update) << update.error().text();
        // Still pending: the echo is refused and the commit can still be
        // merged. An encrypted echo already fails at its consumed key.
        auto pending_echo = a->process(update->commit);
        ASSERT_FALSE(pending_echo);
        // A public echo can be read and is recognised by its sender. For the encrypted one,
        // producing the message already used up its key, so it fails before the sender is looked
        // at.
        EXPECT_TRUE(pending_echo.error().is(encrypted ? schedule::kGenerationConsumed : group::kOwnCommit))
            << pending_echo.error().text();
        EXPECT_EQ(a->epoch(), 1u);
        ASSERT_TRUE(a->merge_pending_commit());
        // Merged: the echo belongs to the epoch just left.
        auto echo = a->process(update->commit);
        ASSERT_FALSE(echo);
        // The commit names epoch 1 while Alice is now in epoch 2. The epoch is checked before any
        // key is looked up, so both forms give the same error here.
        EXPECT_TRUE(echo.error().is(group::kWrongEpoch)) << echo.error().text();
        EXPECT_EQ(a->epoch(), 2u);

        // Bob accepts the very message Alice refused twice, so the refusals were due to its being
        // her own and not to a fault in it.
        auto followed = b->process(update->commit);
        ASSERT_TRUE(followed) << followed.error().text();
        EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    }
}

TEST(Group, PrivateMessagesArePaddedToTheConfiguredBlock) {
    // Lengths of the same content from a group without padding and one with
    // blocks of 32 bytes.
    std::size_t app_len[2] = {0, 0};
    std::size_t commit_len[2] = {0, 0};
    const std::uint32_t blocks[2] = {0, 32};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(blocks[i]);
        Client alice("alice"), bob("bob");
        auto a = alice.create("group-pad", ciphertext_only(blocks[i]));
        ASSERT_TRUE(a);
        auto add_bob = a->commit(std::span(&bob.kp, 1), {});
        ASSERT_TRUE(add_bob);
        ASSERT_TRUE(a->merge_pending_commit());
        auto b = bob.join(*add_bob->welcome, ciphertext_only(blocks[i]));
        ASSERT_TRUE(b) << b.error().text();

        auto msg = a->protect_application(tv::to_bytes("x"));
        ASSERT_TRUE(msg);
        // The ciphertext is the padded plaintext followed by the AEAD tag. Only the part without
        // the tag is rounded to the block, so the tag has to come off before the length is
        // checked.
        app_len[i] = private_of(*msg).ciphertext.size() - suite().aead_tag_size();
        auto got = b->process(*msg);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->application_data, tv::to_bytes("x"));

        auto update = b->commit({}, {});
        ASSERT_TRUE(update) << update.error().text();
        ASSERT_TRUE(b->merge_pending_commit());
        commit_len[i] = private_of(update->commit).ciphertext.size() - suite().aead_tag_size();
        auto followed = a->process(update->commit);
        ASSERT_TRUE(followed) << followed.error().text();
        EXPECT_EQ(bytes_of(a->epoch_authenticator()), bytes_of(b->epoch_authenticator()));
    }
    // Strictly longer, because padding is certain here: "x" with its length prefix takes 2 bytes
    // and the 64-byte signature with its prefix 66. That makes 68, which leaves 4 when divided by
    // 32, so bytes must be added.
    EXPECT_GT(app_len[1], app_len[0]);
    EXPECT_EQ(app_len[1] % 32, 0u);
    // Not strict, since a commit whose plain length is already a multiple of 32 needs no padding
    // and would come out equal.
    EXPECT_GE(commit_len[1], commit_len[0]);
    EXPECT_EQ(commit_len[1] % 32, 0u);
}

}  // namespace
