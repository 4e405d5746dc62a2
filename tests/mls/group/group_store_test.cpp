// Groups kept in key/value storage between runs, as the agent keeps them:
// every step below unpacks a copy of the member's storage, loads the group,
// works, saves and keeps the storage for the next step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/base64.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"
#include "test_client.hpp"
#include "mls/group/group_store.hpp"
#include "mls/schedule/secret_tree.hpp"
#include "mls/storage.hpp"

namespace {

using tv::Bytes;
using tv::ByteView;
using namespace tv::mls;
using group::Group;
using group::GroupConfig;

using test_support::Client;
using test_support::suite;

Bytes bytes_of(ByteView v) { return Bytes(v.begin(), v.end()); }

Bytes concat(std::string_view a, std::string_view b) {
    Bytes out = tv::to_bytes(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The configuration the agent gives its groups, with room for just a few
// late messages so the skipped-key window shows.
GroupConfig agent_config() {
    GroupConfig c;
    c.ratchet_limits = {.max_skipped = 2, .max_forward = 5};
    c.resumption_epochs = 0;
    c.ciphertext_only = true;
    c.max_past_epochs = 0;
    return c;
}

// A member as the agent sees it: its client keys and the storage that the
// host keeps between runs.
struct Member {
    Client client;
    MemoryStorage::Map kept;

    explicit Member(const char* name) : client(name) {}

    // Stores a group made in this run (created or joined).
    void keep(const tv::Result<Group>& g) {
        ASSERT_TRUE(g) << g.error().text();
        MemoryStorage store;
        store.unsynchronized_map() = kept;
        ASSERT_TRUE(group::save_group(store, *g));
        kept = store.unsynchronized_map();
    }

    void create(ByteView group_id, GroupConfig config = agent_config()) {
        keep(Group::create(suite(), group_id, client.kp.leaf_node, client.enc.private_key, client.sig.private_key,
                           {}, config));
    }

    void join(const MLSMessage& welcome, GroupConfig config = agent_config()) {
        const group::JoinKeys keys{client.kp, client.init.private_key, client.enc.private_key,
                                   client.sig.private_key};
        keep(Group::join(suite(), std::get<Welcome>(welcome.message), keys, {}, nullptr, config));
    }

    // One run on the group: a fresh copy of the kept storage, the group
    // loaded from it, `op`, and the group saved back.
    void run(ByteView group_id, const std::function<void(Group&)>& op) {
        MemoryStorage store;
        store.unsynchronized_map() = kept;
        auto loaded = group::load_group(store, group_id);
        ASSERT_TRUE(loaded) << loaded.error().text();
        ASSERT_TRUE(loaded->has_value());
        Group& g = **loaded;
        g.set_signer(client.sig.private_key);
        op(g);
        ASSERT_TRUE(group::save_group(store, g));
        kept = store.unsynchronized_map();
    }

    Group load(ByteView group_id) const {
        MemoryStorage store;
        store.unsynchronized_map() = kept;
        auto loaded = group::load_group(store, group_id);
        // Fails the test (gtest reports the exception) rather than reading an
        // absent group.
        if (!loaded) throw std::runtime_error(loaded.error().text());
        if (!loaded->has_value()) throw std::runtime_error("group not stored");
        return std::move(**loaded);
    }

    // Commits and merges in one run, as add_members / remove_members do.
    group::CommitOutput commit(ByteView group_id, std::span<const KeyPackage> adds,
                               std::span<const tree::LeafIndex> removes = {}) {
        group::CommitOutput out;
        run(group_id, [&](Group& g) {
            auto c = g.commit(adds, removes);
            ASSERT_TRUE(c) << c.error().text();
            ASSERT_TRUE(g.merge_pending_commit());
            out = std::move(*c);
        });
        return out;
    }

    MLSMessage send(ByteView group_id, std::string_view text) {
        MLSMessage out;
        run(group_id, [&](Group& g) {
            auto m = g.protect_application(tv::to_bytes(text));
            ASSERT_TRUE(m) << m.error().text();
            out = std::move(*m);
        });
        return out;
    }

    tv::Result<group::ProcessedMessage> receive(ByteView group_id, const MLSMessage& m) {
        std::optional<tv::Result<group::ProcessedMessage>> out;
        run(group_id, [&](Group& g) { out = g.process(m); });
        if (!out) return tv::fail("the run did not happen");
        return std::move(*out);
    }

    Bytes authenticator(ByteView group_id) const { return bytes_of(load(group_id).epoch_authenticator()); }
};

const Bytes kGroupId = {1, 2};

TEST(GroupStore, IdentifierJsonAndStorageKey) {
    EXPECT_EQ(group::group_identifier_json(kGroupId), R"({"value":{"vec":[1,2]}})");
    EXPECT_EQ(group::group_identifier_json(Bytes{}), R"({"value":{"vec":[]}})");
    EXPECT_EQ(group::group_identifier_json(Bytes{0, 9, 10, 99, 100, 255}), R"({"value":{"vec":[0,9,10,99,100,255]}})");

    Member alice("alice");
    alice.create(kGroupId);
    const Bytes key = concat("GroupState", std::string(R"({"value":{"vec":[1,2]}})") + std::string("\x00\x01", 2));
    ASSERT_TRUE(alice.kept.contains(key));
    // Every value is a JSON string of standard base64.
    for (const auto& [k, v] : alice.kept) {
        ASSERT_GE(v.size(), 2u);
        EXPECT_EQ(v.front(), '"');
        EXPECT_EQ(v.back(), '"');
        EXPECT_TRUE(tv::base64::decode(std::string_view(reinterpret_cast<const char*>(v.data()) + 1, v.size() - 2)));
    }
}

TEST(GroupStore, CreatedGroupLoadsWithItsStateAndConfiguration) {
    Member alice("alice");
    GroupConfig config = agent_config();
    config.padding_block = 32;
    config.ratchet_tree_extension = false;
    config.resumption_epochs = 3;
    auto made = Group::create(suite(), kGroupId, alice.client.kp.leaf_node, alice.client.enc.private_key,
                              alice.client.sig.private_key, {}, config);
    alice.keep(made);

    const Group loaded = alice.load(kGroupId);
    EXPECT_EQ(loaded.config(), config);
    EXPECT_EQ(loaded.context(), made->context());
    EXPECT_EQ(loaded.tree().to_message(), made->tree().to_message());
    EXPECT_EQ(loaded.own_leaf(), 0u);
    EXPECT_TRUE(loaded.active());
    EXPECT_EQ(bytes_of(loaded.epoch_authenticator()), bytes_of(made->epoch_authenticator()));
    EXPECT_EQ(bytes_of(loaded.interim_transcript_hash()), bytes_of(made->interim_transcript_hash()));

    // The signing key is in no record, in any form.
    const Bytes& priv = alice.client.sig.private_key;
    for (const auto& [k, v] : alice.kept) {
        auto body = tv::base64::decode(std::string_view(reinterpret_cast<const char*>(v.data()) + 1, v.size() - 2));
        ASSERT_TRUE(body);
        EXPECT_EQ(std::search(body->begin(), body->end(), priv.begin(), priv.end()), body->end()) << tv::to_string(k);
    }
}

TEST(GroupStore, MembersTalkCommitAndLeaveAcrossRuns) {
    Member alice("alice"), bob("bob"), carol("carol");
    alice.create(kGroupId);

    // Alice adds Bob; each keeps the group in their own storage.
    auto add_bob = alice.commit(kGroupId, std::span(&bob.client.kp, 1));
    ASSERT_TRUE(add_bob.welcome);
    bob.join(*add_bob.welcome);
    EXPECT_EQ(bob.load(kGroupId).own_leaf(), 1u);
    EXPECT_EQ(alice.authenticator(kGroupId), bob.authenticator(kGroupId));

    // Messages both ways, several per run-pair, each through a reload.
    for (int round = 0; round < 3; ++round) {
        const std::string text = "hello " + std::to_string(round);
        auto got = bob.receive(kGroupId, alice.send(kGroupId, text));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->application_data, tv::to_bytes(text));
        auto back = alice.receive(kGroupId, bob.send(kGroupId, "re: " + text));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->application_data, tv::to_bytes("re: " + text));
    }

    // Bob adds Carol; Alice follows in her own run.
    auto add_carol = bob.commit(kGroupId, std::span(&carol.client.kp, 1));
    auto followed = alice.receive(kGroupId, add_carol.commit);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_TRUE(followed->new_epoch);
    carol.join(*add_carol.welcome);
    EXPECT_EQ(alice.authenticator(kGroupId), bob.authenticator(kGroupId));
    EXPECT_EQ(alice.authenticator(kGroupId), carol.authenticator(kGroupId));

    // Carol's commit is encrypted to the path key Alice and Bob learnt from
    // the last commit, before their reload.
    auto update = carol.commit(kGroupId, {});
    for (Member* m : {&alice, &bob}) {
        auto r = m->receive(kGroupId, update.commit);
        ASSERT_TRUE(r) << r.error().text();
    }
    EXPECT_EQ(alice.authenticator(kGroupId), carol.authenticator(kGroupId));
    EXPECT_EQ(bob.authenticator(kGroupId), carol.authenticator(kGroupId));
    auto hi = alice.receive(kGroupId, carol.send(kGroupId, "hi all"));
    ASSERT_TRUE(hi) << hi.error().text();
    EXPECT_EQ(hi->application_data, tv::to_bytes("hi all"));

    // Alice removes Bob: Bob's stored group stays, inactive.
    const tree::LeafIndex bob_leaf = 1;
    auto remove_bob = alice.commit(kGroupId, {}, std::span(&bob_leaf, 1));
    auto out = bob.receive(kGroupId, remove_bob.commit);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->removed);
    EXPECT_FALSE(bob.load(kGroupId).active());
    bob.run(kGroupId, [](Group& g) {
        EXPECT_TRUE(g.protect_application(tv::to_bytes("still here?")).error().is(group::kGroupInactive));
    });
    ASSERT_TRUE(carol.receive(kGroupId, remove_bob.commit));
    EXPECT_EQ(alice.authenticator(kGroupId), carol.authenticator(kGroupId));
    EXPECT_EQ(carol.load(kGroupId).epoch(), 4u);
}

// Late and repeated messages give the same outcome whether the receiver
// keeps its group in memory or reloads it before every message.
TEST(GroupStore, LateAndRepeatedMessagesAfterReloadAsWithout) {
    struct Case {
        const char* name;
        std::vector<int> order;  // generations, in arrival order
        std::vector<bool> accepted;
    };
    // Tolerance 2 skipped keys, forward distance 5 (agent_config()).
    const Case cases[] = {
        {"in order", {0, 1, 2}, {true, true, true}},
        {"late within tolerance", {2, 0, 1}, {true, true, true}},
        {"replay of the newest", {0, 0}, {true, false}},
        {"replay of a late one", {2, 1, 1, 0}, {true, true, false, true}},
        {"oldest skipped key dropped", {3, 0, 1, 2}, {true, false, true, true}},
        {"too far ahead", {6, 5, 0}, {false, true, false}},
    };
    Member alice("alice"), bob("bob");
    alice.create(kGroupId);
    auto add_bob = alice.commit(kGroupId, std::span(&bob.client.kp, 1));
    bob.join(*add_bob.welcome);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh epoch for each case, so Alice's ratchet starts at 0.
        auto next = alice.commit(kGroupId, {});
        ASSERT_TRUE(bob.receive(kGroupId, next.commit));
        std::vector<MLSMessage> sent;
        for (int i = 0; i < 7; ++i) sent.push_back(alice.send(kGroupId, "m" + std::to_string(i)));

        Group in_memory = bob.load(kGroupId);
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            const MLSMessage& m = sent[static_cast<std::size_t>(c.order[i])];
            auto kept = in_memory.process(m);
            auto reloaded = bob.receive(kGroupId, m);
            EXPECT_EQ(kept.has_value(), c.accepted[i]) << "message " << i;
            EXPECT_EQ(reloaded.has_value(), c.accepted[i]) << "message " << i;
            if (reloaded) {
                EXPECT_EQ(reloaded->application_data, tv::to_bytes("m" + std::to_string(c.order[i])));
            } else {
                EXPECT_TRUE(reloaded.error().is(schedule::kGenerationConsumed) ||
                            reloaded.error().is(schedule::kGenerationTooFar))
                    << reloaded.error().text();
            }
        }
    }
}

TEST(GroupStore, ProcessedCommitThenReloadDropsThePastEpoch) {
    Member alice("alice"), bob("bob"), carol("carol");
    alice.create(kGroupId);
    auto add_bob = alice.commit(kGroupId, std::span(&bob.client.kp, 1));
    bob.join(*add_bob.welcome);
    const MLSMessage old_epoch_message = alice.send(kGroupId, "from epoch 1");

    auto add_carol = alice.commit(kGroupId, std::span(&carol.client.kp, 1));
    auto processed = bob.receive(kGroupId, add_carol.commit);
    ASSERT_TRUE(processed) << processed.error().text();

    const Group b = bob.load(kGroupId);
    const Group a = alice.load(kGroupId);
    EXPECT_EQ(b.epoch(), 2u);
    EXPECT_EQ(b.context(), a.context());
    EXPECT_EQ(b.tree().to_message(), a.tree().to_message());
    EXPECT_EQ(bytes_of(b.interim_transcript_hash()), bytes_of(a.interim_transcript_hash()));
    EXPECT_EQ(bytes_of(b.epoch_authenticator()), bytes_of(a.epoch_authenticator()));

    // Nothing of epoch 1 is kept: neither its messages nor its commit.
    auto late = bob.receive(kGroupId, old_epoch_message);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(group::kWrongEpoch));
    EXPECT_TRUE(bob.receive(kGroupId, add_carol.commit).error().is(group::kWrongEpoch));

    // Bob sends in the new epoch after the reload.
    auto got = alice.receive(kGroupId, bob.send(kGroupId, "epoch 2"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->application_data, tv::to_bytes("epoch 2"));
}

// Application messages of an epoch the group has left are read while that
// epoch is among the last max_past_epochs, at the committer and at a member
// who processed the commit alike, each only once.
TEST(GroupStore, PastEpochMessagesReadWithinTheConfiguredDepth) {
    for (std::uint32_t depth : {0u, 1u, 2u}) {
        SCOPED_TRACE(depth);
        GroupConfig config = agent_config();
        config.max_past_epochs = depth;
        Member alice("alice"), bob("bob");
        alice.create(kGroupId, config);
        auto add_bob = alice.commit(kGroupId, std::span(&bob.client.kp, 1));
        bob.join(*add_bob.welcome, config);

        const MLSMessage from_alice_1 = alice.send(kGroupId, "alice in 1");
        const MLSMessage from_bob_1 = bob.send(kGroupId, "bob in 1");
        auto to_2 = alice.commit(kGroupId, {});
        ASSERT_TRUE(bob.receive(kGroupId, to_2.commit));
        const MLSMessage from_alice_2 = alice.send(kGroupId, "alice in 2");
        auto to_3 = alice.commit(kGroupId, {});
        ASSERT_TRUE(bob.receive(kGroupId, to_3.commit));

        struct Delivery {
            Member* to;
            const MLSMessage* message;
            const char* text;
            bool read;
        };
        const Delivery deliveries[] = {
            {&bob, &from_alice_2, "alice in 2", depth >= 1},
            {&bob, &from_alice_2, "alice in 2", false},  // a replay
            {&bob, &from_alice_1, "alice in 1", depth >= 2},
            {&alice, &from_bob_1, "bob in 1", depth >= 2},
        };
        for (const Delivery& d : deliveries) {
            auto got = d.to->receive(kGroupId, *d.message);
            ASSERT_EQ(got.has_value(), d.read) << d.text << ": " << (got ? "" : got.error().text());
            if (got) {
                EXPECT_EQ(got->application_data, tv::to_bytes(d.text));
                EXPECT_EQ(d.to->load(kGroupId).epoch(), 3u);
            }
        }
        // A commit of a past epoch is never applied.
        EXPECT_TRUE(bob.receive(kGroupId, to_2.commit).error().is(group::kWrongEpoch));

        // Stored past epochs beyond what the stored configuration keeps
        // mean damaged records.
        if (depth == 0) continue;
        MemoryStorage store;
        store.unsynchronized_map() = alice.kept;
        const std::uint8_t fewer = static_cast<std::uint8_t>(depth - 1);
        const Bytes config_body = {0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, fewer, 1};
        store.put(storage_key("MlsGroupJoinConfig", group::group_identifier_json(kGroupId)),
                  tv::to_bytes("\"" + tv::base64::encode(config_body) + "\""));
        auto damaged = group::load_group(store, kGroupId);
        ASSERT_FALSE(damaged);
        EXPECT_TRUE(damaged.error().is(group::kGroupRecordUnreadable));
        EXPECT_NE(damaged.error().text().find("MessageSecrets"), std::string::npos) << damaged.error().text();
    }
}

// Resumption PSKs: the record holds one entry per kept epoch, as many as the
// configuration allows and no more.
TEST(GroupStore, ResumptionPsksKeptAsConfigured) {
    for (std::uint32_t kept : {0u, 1u, 3u}) {
        SCOPED_TRACE(kept);
        Member alice("alice");
        GroupConfig config = agent_config();
        config.resumption_epochs = kept;
        alice.create(kGroupId, config);
        for (int i = 0; i < 3; ++i) alice.commit(kGroupId, {});  // epochs 1..3
        const Bytes key = tv::mls::storage_key("ResumptionPsk", group::group_identifier_json(kGroupId));
        const Bytes& v = alice.kept.at(key);
        auto body = tv::base64::decode(std::string_view(reinterpret_cast<const char*>(v.data()) + 1, v.size() - 2));
        ASSERT_TRUE(body);
        // A vector of {uint64 epoch, opaque psk<V>} with 32-byte PSKs.
        const std::size_t entry = 8 + 1 + suite().hash_size();
        const std::size_t content = kept * entry;
        EXPECT_EQ(body->size(), (content < 64 ? 1 : 2) + content);
        // The reloaded group goes on committing with them.
        alice.commit(kGroupId, {});
        EXPECT_EQ(alice.load(kGroupId).epoch(), 4u);
    }
}

TEST(GroupStore, DeletingOneGroupLeavesTheOther) {
    const Bytes other_id = {1, 2, 3};  // its identifier starts like kGroupId's
    Member alice("alice");
    alice.create(kGroupId);
    alice.create(other_id);
    const Bytes unrelated = concat("SignatureKeyPair", std::string("{\"value\":[7]}\x00\x01", 15));
    alice.kept[unrelated] = tv::to_bytes("{}");
    // Records under labels we never write go too.
    const std::string id_json = group::group_identifier_json(kGroupId);
    alice.kept[storage_key("QueuedProposal", id_json)] = tv::to_bytes("[]");
    alice.kept[storage_key("ConfirmationTag", id_json)] = tv::to_bytes("\"\"");
    const Group other_before = alice.load(other_id);

    MemoryStorage store;
    store.unsynchronized_map() = alice.kept;
    group::delete_group(store, kGroupId);
    group::delete_group(store, Bytes{9, 9});  // absent: no effect

    Bytes suffix = tv::to_bytes(id_json);
    suffix.push_back(0);
    suffix.push_back(1);
    std::size_t left = 0;
    store.for_each([&](const Bytes& k, const Bytes&) {
        ++left;
        const bool of_deleted = k.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), k.end() - static_cast<std::ptrdiff_t>(suffix.size()));
        EXPECT_FALSE(of_deleted) << tv::to_string(k);
    });
    EXPECT_EQ(left, alice.kept.size() - 12);  // ten records plus the two extra ones
    EXPECT_TRUE(store.get(unrelated));

    auto gone = group::load_group(store, kGroupId);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
    auto other = group::load_group(store, other_id);
    ASSERT_TRUE(other && other->has_value());
    EXPECT_EQ((*other)->context(), other_before.context());
    EXPECT_EQ(bytes_of((*other)->epoch_authenticator()), bytes_of(other_before.epoch_authenticator()));
}

TEST(GroupStore, AbsentGroupIsNoGroup) {
    MemoryStorage empty;
    auto none = group::load_group(empty, kGroupId);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->has_value());

    Member alice("alice");
    alice.create(Bytes{1, 2, 3});
    MemoryStorage store;
    store.unsynchronized_map() = alice.kept;
    auto still_none = group::load_group(store, kGroupId);
    ASSERT_TRUE(still_none);
    EXPECT_FALSE(still_none->has_value());
}

TEST(GroupStore, DamagedRecordsAreRefused) {
    Member alice("alice"), bob("bob");
    alice.create(kGroupId);
    auto add_bob = alice.commit(kGroupId, std::span(&bob.client.kp, 1));
    alice.create(Bytes{7});  // a second group, to borrow a record from

    const auto body = [](std::initializer_list<std::uint8_t> b) {
        return tv::to_bytes("\"" + tv::base64::encode(Bytes(b)) + "\"");
    };
    const auto value_of = [&](std::string_view label, const Bytes& id) {
        return alice.kept.at(storage_key(label, group::group_identifier_json(id)));
    };
    const Bytes secrets = value_of("EpochSecrets", kGroupId);
    const auto truncated = [](Bytes v) {  // one whole base64 quantum shorter
        v.erase(v.end() - 5, v.end() - 1);
        return v;
    };

    struct Case {
        const char* label;
        std::optional<Bytes> value;  // nullopt: the record is missing
    };
    const Case cases[] = {
        {"Tree", std::nullopt},
        {"EpochKeyPairs", std::nullopt},
        {"GroupState", tv::to_bytes("AQE=")},           // not a JSON string
        {"GroupState", body({2, 1})},                   // unknown format
        {"GroupState", body({1, 2})},                   // active neither 0 nor 1
        {"MlsGroupJoinConfig", body({0, 0, 0, 5})},     // cut short
        {"EpochSecrets", tv::to_bytes("\"AQ\"")},       // bad base64
        {"EpochSecrets", truncated(secrets)},           // cut short
        {"OwnLeafNodeIndex", body({0, 0, 0, 9})},       // beyond the tree
        {"OwnLeafNodeIndex", body({0, 0, 0, 0, 0})},    // trailing byte
        {"MessageSecrets", body({0})},                  // none, for an active member
        {"MessageSecrets", body({1, 1, 0})},            // a node vector that ends early
        {"EpochKeyPairs", body({5, 0, 0, 0, 1, 0})},    // an empty key
        {"EpochKeyPairs", body({6, 0, 0, 0, 3, 1, 7})}, // a node beyond the tree
        {"ResumptionPsk", body({0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 1, 7})},  // one where none are kept
        {"GroupContext", value_of("GroupContext", Bytes{7})},            // another group's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.value ? " damaged" : " missing"));
        MemoryStorage store;
        store.unsynchronized_map() = alice.kept;
        const Bytes key = storage_key(c.label, group::group_identifier_json(kGroupId));
        ASSERT_TRUE(store.get(key));
        if (c.value) {
            store.put(key, *c.value);
        } else {
            store.erase(key);
        }
        auto loaded = group::load_group(store, kGroupId);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().is(group::kGroupRecordUnreadable)) << loaded.error().text();
        EXPECT_NE(loaded.error().text().find(c.label), std::string::npos) << loaded.error().text();
        // No stored value, secret or not, reaches the error text.
        const std::string secrets_text(secrets.begin() + 1, secrets.end() - 1);
        EXPECT_EQ(loaded.error().text().find(secrets_text.substr(0, 12)), std::string::npos);
    }
}

}  // namespace
