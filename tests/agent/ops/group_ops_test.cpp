// Groups as the host drives them: every step is one run of the real
// program, with the state blob carried from run to run.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/ops/agent_device.hpp"
#include "common/base64.hpp"

namespace tv::agent {
namespace {

using nlohmann::json;
using testing::Device;
using testing::Reply;

const std::string kGroup = base64::encode(to_bytes("group-1"));
// Tests compare this with rfind(prefix, 0) == 0, which can match only at the start, so the detail
// after the prefix may vary.
const std::string kProcessFailed = "mls operation failed: process message: ";

std::string b64(std::string_view text) { return base64::encode(to_bytes(text)); }

// Bad base64 fails the test but still returns empty bytes, so the caller keeps running.
Bytes unb64(const std::string& text) {
    auto bytes = base64::decode(text);
    EXPECT_TRUE(bytes) << text;
    return bytes ? *bytes : Bytes{};
}

// The state blob's entries whose key begins with `label`.
std::size_t entries_labelled(const std::string& state, std::string_view label) {
    // The blob is base64 over a JSON array whose entries hold their key, as an array of byte
    // values, in first place.
    const Bytes blob = unb64(state);
    const json entries = json::parse(blob.begin(), blob.end());
    std::size_t n = 0;
    for (const auto& entry : entries) {
        const std::vector<std::uint8_t> key = entry.at(0);
        // An empty label matches every entry, which makes the function count the whole state.
        if (key.size() >= label.size() && std::equal(label.begin(), label.end(), key.begin())) ++n;
    }
    return n;
}

// Alice's group with Bob in it, both at epoch 1.
struct Pair {
    Device alice{"alice"};
    Device bob{"bob"};
    // Alice's add already moves her own copy of the group from epoch 0 to 1. Bob needs just the
    // Welcome, and no other member is there to process the commit.
    Pair() {
        alice.create_group(kGroup);
        const json added = alice.add(kGroup, bob.key_packages(1));
        bob.join(added.at("welcome"));
    }
};

// The epoch goes up by one with each commit: 0 when the group is created, 1 with Bob, 2 with
// Carol, and 3 once Carol is removed.
TEST(AgentGroups, ThreeMembersTalkAddAndRemove) {
    Device alice("alice"), bob("bob"), carol("carol");
    alice.create_group(kGroup);
    EXPECT_EQ(alice.epoch(kGroup), 0u);

    const json add_bob = alice.add(kGroup, bob.key_packages(1));
    EXPECT_EQ(add_bob.at("epoch"), 1u);
    EXPECT_EQ(alice.epoch(kGroup), 1u);
    const json joined = bob.join(add_bob.at("welcome"));
    EXPECT_EQ(joined.at("group_id"), kGroup);
    EXPECT_EQ(joined.at("epoch"), 1u);
    // Bob's leaf must carry his current identity key, the one join() sent as the expected key.
    EXPECT_EQ(joined.at("leaf_signature_public_key"), bob.key());

    // Messages both ways.
    json got = bob.process(kGroup, alice.encrypt(kGroup, b64("hello bob")));
    EXPECT_EQ(got.at("kind"), "application");
    EXPECT_EQ(got.at("plaintext"), b64("hello bob"));
    EXPECT_EQ(got.at("epoch"), 1u);
    EXPECT_EQ(got.at("sender"), "alice");
    got = alice.process(kGroup, bob.encrypt(kGroup, b64("hi alice")));
    EXPECT_EQ(got.at("plaintext"), b64("hi alice"));
    EXPECT_EQ(got.at("sender"), "bob");

    // Carol comes in; Bob follows the commit.
    const json add_carol = alice.add(kGroup, carol.key_packages(1));
    // Bob has to process this commit before Carol's message below, because she encrypts in epoch 2
    // and he is still in epoch 1.
    got = bob.process(kGroup, add_carol.at("commit"));
    EXPECT_EQ(got.at("kind"), "commit");
    EXPECT_TRUE(got.at("plaintext").is_null());
    EXPECT_EQ(got.at("epoch"), 2u);
    EXPECT_EQ(got.at("sender"), "alice");
    EXPECT_EQ(carol.join(add_carol.at("welcome")).at("epoch"), 2u);
    // One ciphertext serves both receivers. Each device uses up the message key in its own state,
    // so Alice reading it first does not stop Bob.
    const std::string from_carol = carol.encrypt(kGroup, b64("hello both"));
    EXPECT_EQ(alice.process(kGroup, from_carol).at("plaintext"), b64("hello both"));
    got = bob.process(kGroup, from_carol);
    EXPECT_EQ(got.at("plaintext"), b64("hello both"));
    EXPECT_EQ(got.at("sender"), "carol");

    // An empty message is empty bytes, not null.
    got = carol.process(kGroup, bob.encrypt(kGroup, ""));
    EXPECT_EQ(got.at("kind"), "application");
    EXPECT_EQ(got.at("plaintext"), "");

    // Bob removes Carol; everyone, Carol too, follows the commit.
    const json removed = bob.remove(kGroup, {"carol", "nobody"});
    // An id that matches no member is skipped without refusing the request, and the result lists
    // just the ids that were removed.
    EXPECT_EQ(removed.at("removed_device_ids"), json::array({"carol"}));
    EXPECT_EQ(removed.at("epoch"), 3u);
    got = alice.process(kGroup, removed.at("commit"));
    EXPECT_EQ(got.at("epoch"), 3u);
    EXPECT_EQ(got.at("sender"), "bob");
    // The member a commit removes still learns who removed it.
    got = carol.process(kGroup, removed.at("commit"));
    EXPECT_EQ(got.at("kind"), "commit");
    EXPECT_EQ(got.at("sender"), "bob");
    EXPECT_EQ(alice.epoch(kGroup), bob.epoch(kGroup));
    // Alice and Bob must both be in epoch 3 for this to read, so it also shows that Alice applied
    // Bob's commit and did not merely report its epoch.
    EXPECT_EQ(bob.process(kGroup, alice.encrypt(kGroup, b64("just us"))).at("plaintext"), b64("just us"));
    // Carol can no longer read the group.
    EXPECT_FALSE(carol.run({{"op", "process_incoming"}, {"group_id", kGroup},
                            {"message", alice.encrypt(kGroup, b64("secret"))}})
                     .ok());
}

TEST(AgentGroups, ProcessedMessagesCannotBeProcessedAgain) {
    Pair p;
    // Taken before the message is processed, so this state still holds the key that the message
    // needs.
    const std::string before = p.bob.state();
    const std::string message = p.alice.encrypt(kGroup, b64("once"));
    p.bob.process(kGroup, message);

    // Against the state the first run returned: refused.
    const Reply again = p.bob.run({{"op", "process_incoming"}, {"group_id", kGroup}, {"message", message}});
    EXPECT_EQ(again.error().rfind(kProcessFailed, 0), 0u) << again.error();
    // Against the state sent to the first run: accepted again.
    p.bob.set_state(before);
    // The program keeps no record of its own between runs. What counts as already processed
    // depends wholly on the prev_state sent, so a host that sends an old state undoes the replay
    // refusal.
    EXPECT_EQ(p.bob.process(kGroup, message).at("plaintext"), b64("once"));
}

TEST(AgentGroups, PastEpochsAndOwnCommitsAreRefused) {
    Pair p;
    Device carol("carol");
    // Encrypted in epoch 1 but held back until Bob has moved to epoch 2. He has never processed
    // it, so the refusal below comes from the epoch and not from a replay.
    const std::string old_message = p.alice.encrypt(kGroup, b64("epoch 1"));
    const json commit = p.alice.add(kGroup, carol.key_packages(1));
    p.bob.process(kGroup, commit.at("commit"));
    EXPECT_EQ(p.bob.epoch(kGroup), 2u);

    const Reply late = p.bob.run({{"op", "process_incoming"}, {"group_id", kGroup}, {"message", old_message}});
    EXPECT_EQ(late.error().rfind(kProcessFailed, 0), 0u) << late.error();
    // Alice's add applied the commit to her own state when it was made. Feeding it back to her is
    // refused, and she stays in epoch 2 instead of advancing twice.
    const Reply own = p.alice.run({{"op", "process_incoming"}, {"group_id", kGroup}, {"message", commit.at("commit")}});
    EXPECT_EQ(own.error().rfind(kProcessFailed, 0), 0u) << own.error();
    EXPECT_EQ(p.alice.epoch(kGroup), 2u);
}

// The same message with its last byte (inside the AEAD tag) changed: it
// reads as far as its key, then fails.
std::string tampered(const std::string& message) {
    // The message must decode to at least one byte, since back() is undefined on an empty vector.
    Bytes bytes = unb64(message);
    bytes.back() ^= 0x01;
    return base64::encode(bytes);
}

// Alice makes `one`, `two` and `late` in epoch 1, then the commit, then `three` in epoch 2. Bob
// starts in epoch 1 and gets them all in a single run, mixed with entries that must fail.
TEST(AgentGroups, BatchTakesMessagesInOrderAndUndoesEachFailure) {
    Pair p;
    Device carol("carol");
    const std::string one = p.alice.encrypt(kGroup, b64("one"));
    const std::string two = p.alice.encrypt(kGroup, b64("two"));
    // Made before the commit but placed after it in the batch, so Bob meets it when he is already
    // in epoch 2.
    const std::string late = p.alice.encrypt(kGroup, b64("sent before the commit"));
    const json commit = p.alice.add(kGroup, carol.key_packages(1));
    const std::string three = p.alice.encrypt(kGroup, b64("three"));
    const std::string other_group = base64::encode(to_bytes("group-2"));

    // The defaults describe an application message of epoch 1, so a row that expects an error can
    // stop after its prefix. For the commit, `epoch` is the one it leads to, 2.
    struct Case {
        const char* what;
        std::string group, message;
        std::string error_prefix;  // empty: processed
        const char* kind = "application";
        std::string plaintext{};
        std::uint64_t epoch = 1;
    };
    // The order of the rows is part of the test, since each entry runs on the state its
    // predecessors left. Moving the commit above `two`, for example, would make `two` a message of
    // a past epoch, and it would be refused.
    const Case cases[] = {
        {"first message", kGroup, one, "", "application", b64("one")},
        {"malformed bytes", kGroup, "AA==", "malformed mls message"},
        {"a damaged copy", kGroup, tampered(two), kProcessFailed},
        // The damaged copy used nothing up: the message itself still reads.
        {"the message itself", kGroup, two, "", "application", b64("two")},
        {"a group not here", other_group, three, "mls group not found in keystore"},
        {"the commit", kGroup, commit.at("commit").get<std::string>(), "", "commit", "", 2},
        // The commit moved the group on for everything after it.
        {"a message of the epoch before", kGroup, late, kProcessFailed},
        {"the first message again", kGroup, one, kProcessFailed},
        {"a message of the new epoch", kGroup, three, "", "application", b64("three"), 2},
    };
    // The two arrays run in parallel: index i in both describes one message, and results come back
    // under the same index.
    json group_ids = json::array(), messages = json::array();
    for (const auto& c : cases) {
        group_ids.push_back(c.group);
        messages.push_back(c.message);
    }
    // The batch as a whole succeeds although five of its nine entries fail. Each entry reports its
    // own error, so must() is the right call here.
    const json r = p.bob.must({{"op", "process_incoming_batch"}, {"group_ids", group_ids}, {"messages", messages}});
    // This has to stop the test on a mismatch, because the loop below looks up a result for every
    // row.
    ASSERT_EQ(r.at("results").size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const json& got = r.at("results").at(i);
        SCOPED_TRACE(c.what);
        const std::string error = got.at("error");
        // A failed entry is checked for its error text alone; the remaining expectations describe
        // a processed message.
        if (!c.error_prefix.empty()) {
            EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(got.at("kind"), c.kind);
        EXPECT_EQ(got.at("epoch"), c.epoch);
        EXPECT_EQ(got.at("sender"), "alice");
        // The commit is the one successful row with no plaintext, and its result must be null, not
        // an empty string.
        if (c.plaintext.empty()) {
            EXPECT_TRUE(got.at("plaintext").is_null());
        } else {
            EXPECT_EQ(got.at("plaintext"), c.plaintext);
        }
    }

    // The state returned holds exactly what succeeded: the group at the new
    // epoch, its used keys used, and talking on from there works.
    EXPECT_EQ(p.bob.epoch(kGroup), 2u);
    // `three` was read inside the batch. Refusing it now shows that the returned state recorded
    // the key as used.
    EXPECT_FALSE(p.bob.run({{"op", "process_incoming"}, {"group_id", kGroup}, {"message", three}}).ok());
    EXPECT_EQ(p.bob.process(kGroup, p.alice.encrypt(kGroup, b64("four"))).at("plaintext"), b64("four"));
    EXPECT_EQ(p.alice.process(kGroup, p.bob.encrypt(kGroup, b64("back"))).at("plaintext"), b64("back"));
}

// Both entries fail, one for a damaged tag and one for bytes that do not parse, yet the run itself
// succeeds. The genuine message must still be readable from the state it returns.
TEST(AgentGroups, BatchWhereEverythingFailsKeepsTheState) {
    Pair p;
    const std::string before = p.bob.state();
    const std::string message = p.alice.encrypt(kGroup, b64("kept for later"));
    // The inner braces become JSON arrays of two strings, because nlohmann builds an object only
    // when every element is itself a pair that starts with a string.
    const json r = p.bob.must({{"op", "process_incoming_batch"},
                               {"group_ids", {kGroup, kGroup}},
                               {"messages", {tampered(message), "AA=="}}});
    ASSERT_EQ(r.at("results").size(), 2u);
    EXPECT_NE(r.at("results").at(0).at("error"), "");
    EXPECT_NE(r.at("results").at(1).at("error"), "");
    EXPECT_EQ(p.bob.process(kGroup, message).at("plaintext"), b64("kept for later"));
    // An empty batch is an empty answer.
    p.bob.set_state(before);
    EXPECT_EQ(p.bob.must({{"op", "process_incoming_batch"}, {"group_ids", json::array()}, {"messages", json::array()}})
                  .at("results"),
              json::array());
}

TEST(AgentGroups, WrongKindsOfBytesAreMalformed) {
    Pair p;
    Device carol("carol");
    // Carol makes two key packages. This one stays out of any group and serves as plain input,
    // while the second goes into a real add, which yields a genuine Welcome and commit.
    const std::string key_package = carol.key_packages(1).at(0);
    const json added = p.alice.add(kGroup, carol.key_packages(1));
    const std::string welcome = added.at("welcome");
    // The content before the extra byte is valid, so these inputs are refused only if the parser
    // insists on consuming everything it is given.
    Bytes long_kp = unb64(key_package);
    long_kp.push_back(0);
    Bytes long_welcome = unb64(welcome);
    long_welcome.push_back(0);

    struct Case {
        const char* name;
        json command;
    };
    const Case cases[] = {
        {"welcome to process", {{"op", "process_incoming"}, {"group_id", kGroup}, {"message", welcome}}},
        {"key package to process", {{"op", "process_incoming"}, {"group_id", kGroup}, {"message", key_package}}},
        {"one byte to process", {{"op", "process_incoming"}, {"group_id", kGroup}, {"message", "AA=="}}},
        {"key package with an extra byte",
         {{"op", "add_members"}, {"group_id", kGroup}, {"key_packages", {base64::encode(long_kp)}}}},
        {"commit to join", {{"op", "join_group"}, {"welcome", added.at("commit")}}},
        {"key package to join", {{"op", "join_group"}, {"welcome", key_package}}},
        {"welcome with an extra byte", {{"op", "join_group"}, {"welcome", base64::encode(long_welcome)}}},
    };
    // Bob is a member of kGroup, so a missing group cannot be the cause of a refusal. The text is
    // compared whole here, not as a prefix.
    for (const auto& c : cases) {
        EXPECT_EQ(p.bob.run(c.command).error(), "malformed mls message") << c.name;
    }
}

// Each row sends one command that must be refused, and checks the error text, the absence of a
// result and the unchanged state. The rows share their devices, so a refusal that altered a state
// would show up at once.
TEST(AgentGroups, RefusalsCarryTheirFixedTexts) {
    Pair p;
    Device stranger("stranger");
    struct Case {
        const char* name;
        // A pointer, so that the row acts on the live device and its current state, not on a copy.
        Device* device;
        json command;
        // Entries ending in a colon and a space leave the detail after them open; the others spell
        // out the expected text as far as it matters.
        std::string expected;  // prefix
    };
    const std::string other = base64::encode(to_bytes("other"));
    // This local variable hides the tampered() function above, so the last byte is flipped by hand
    // on the next line.
    Bytes tampered = unb64(stranger.key_packages(1).at(0));
    tampered.back() ^= 1;  // the key package's own signature
    // The removal row names bob before alice. Her own leaf must make the whole request fail, not
    // just her part of it, and Bob reading a new message after the loop confirms that he stayed
    // in.
    const Case cases[] = {
        {"create twice", &p.alice, {{"op", "create_group"}, {"group_id", kGroup}}, "mls operation failed: create group: "},
        {"add nobody", &p.alice, {{"op", "add_members"}, {"group_id", kGroup}, {"key_packages", json::array()}},
         "mls operation failed: add members: "},
        {"add a bad signature", &p.alice,
         {{"op", "add_members"}, {"group_id", kGroup}, {"key_packages", {base64::encode(tampered)}}},
         "mls operation failed: validate key package: "},
        {"delete a stranger's group", &stranger, {{"op", "delete_group"}, {"group_id", other}},
         "mls group not found in keystore"},
        {"epoch of no group", &stranger, {{"op", "group_epoch"}, {"group_id", kGroup}}, "mls group not found in keystore"},
        {"encrypt for no group", &stranger, {{"op", "encrypt_message"}, {"group_id", kGroup}, {"plaintext", ""}},
         "mls group not found in keystore"},
        {"remove own id", &p.alice, {{"op", "remove_members"}, {"group_id", kGroup}, {"member_device_ids", {"bob", "alice"}}},
         "mls operation failed: remove members: alice is this device's own leaf"},
        {"join with no bytes", &stranger, {{"op", "join_group"}, {"welcome", ""}}, "malformed mls message"},
    };
    for (const auto& c : cases) {
        const std::string before = c.device->state();
        const Reply r = c.device->run(c.command);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind(c.expected, 0), 0u) << c.name << ": " << r.error();
        EXPECT_FALSE(r.envelope.contains("result")) << c.name;
        EXPECT_EQ(c.device->state(), before);
    }
    // The refused removal removed nobody.
    EXPECT_EQ(p.bob.process(kGroup, p.alice.encrypt(kGroup, b64("still here"))).at("plaintext"), b64("still here"));

    // has_group answers false for a group the device does not hold, whereas group_epoch in the
    // table above is refused for the same situation.
    EXPECT_EQ(stranger.must({{"op", "has_group"}, {"group_id", kGroup}}).at("has_group"), false);
    EXPECT_EQ(p.alice.must({{"op", "has_group"}, {"group_id", kGroup}}).at("has_group"), true);
    p.alice.must({{"op", "delete_group"}, {"group_id", kGroup}});
    EXPECT_EQ(p.alice.must({{"op", "has_group"}, {"group_id", kGroup}}).at("has_group"), false);
    // Deleting must also clear the stored group state from the blob, not just make has_group
    // answer false.
    EXPECT_EQ(entries_labelled(p.alice.state(), "GroupState"), 0u);
}

TEST(AgentGroups, RemovingIdsNotInTheGroupChangesNothing) {
    Pair p;
    // Unlike a request that names the device's own id, this one succeeds. With nothing to remove
    // there is no commit to send, so the commit is an empty string and the epoch stays at 1.
    const json r = p.alice.remove(kGroup, {"nobody"});
    EXPECT_EQ(r.at("commit"), "");
    EXPECT_EQ(r.at("removed_device_ids"), json::array());
    EXPECT_EQ(r.at("epoch"), 1u);
}

// Hand-computed KeyPackageRef: SHA-256 over the RefHashInput of the label
// and the encoded key package, both with their variable-length prefixes.
Bytes key_package_ref(const Bytes& kp) {
    const std::string label = "MLS 1.0 KeyPackage Reference";
    Bytes input;
    // The label is 28 characters long, under 64, so its length fits the one-byte form.
    input.push_back(static_cast<std::uint8_t>(label.size()));
    input.insert(input.end(), label.begin(), label.end());
    // Lengths below 64 take one byte. Longer ones take two, with the top bits set to 01, which
    // covers up to 16383: a key package of 300 bytes (0x012c) is written as 41 2c.
    if (kp.size() < 64) {
        input.push_back(static_cast<std::uint8_t>(kp.size()));
    } else {
        input.push_back(static_cast<std::uint8_t>(0x40 | (kp.size() >> 8)));
        input.push_back(static_cast<std::uint8_t>(kp.size() & 0xff));
    }
    input.insert(input.end(), kp.begin(), kp.end());
    Bytes digest(32);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &n, EVP_sha256(), nullptr), 1);
    return digest;
}

// Follows the number of stored KeyPackage entries: 2 after generating two, 1 after the first join,
// 2 again with the last-resort one, and still 2 after joining with that.
TEST(AgentGroups, KeyPackagesAndTheirReferences) {
    Device bob("bob");
    const std::string before = bob.state();
    json r = bob.must({{"op", "generate_key_packages"}, {"count", 0}, {"last_resort", false}});
    EXPECT_EQ(r.at("key_packages"), json::array());
    // The empty label counts all entries, so asking for zero key packages must add nothing of any
    // kind to the state.
    EXPECT_EQ(entries_labelled(bob.state(), ""), entries_labelled(before, ""));

    r = bob.must({{"op", "generate_key_packages"}, {"count", 2}, {"last_resort", false}});
    ASSERT_EQ(r.at("key_packages").size(), 2u);
    for (const auto& item : r.at("key_packages")) {
        EXPECT_EQ(item.at("is_last_resort"), false);
        const Bytes ref = unb64(item.at("key_package_ref"));
        EXPECT_EQ(ref.size(), 32u);
        // The reference is recomputed from the returned bytes, so it must describe this very key
        // package and not its neighbour in the list.
        EXPECT_EQ(ref, key_package_ref(unb64(item.at("key_package"))));
    }
    EXPECT_NE(r.at("key_packages")[0].at("key_package"), r.at("key_packages")[1].at("key_package"));
    EXPECT_EQ(entries_labelled(bob.state(), "KeyPackage"), 2u);

    // A normal key package is used up by the join; a last-resort one stays.
    Device alice("alice");
    alice.create_group(kGroup);
    bob.join(alice.add(kGroup, {r.at("key_packages")[0].at("key_package")}).at("welcome"));
    EXPECT_EQ(entries_labelled(bob.state(), "KeyPackage"), 1u);

    const json lr = bob.must({{"op", "generate_key_packages"}, {"count", 1}, {"last_resort", true}});
    EXPECT_EQ(lr.at("key_packages")[0].at("is_last_resort"), true);
    const std::string last_resort = lr.at("key_packages")[0].at("key_package");
    // The last-resort package is used for two separate groups, because a second join is what
    // proves that it can be used again.
    const std::string g2 = b64("group-2"), g3 = b64("group-3");
    alice.create_group(g2);
    alice.create_group(g3);
    bob.join(alice.add(g2, {last_resort}).at("welcome"));
    // The two entries are the normal package not yet used and the last-resort one that the join
    // left in place.
    EXPECT_EQ(entries_labelled(bob.state(), "KeyPackage"), 2u);
    // This join depends on the private part of the last-resort package still being in the state
    // after the join to the second group.
    EXPECT_EQ(bob.join(alice.add(g3, {last_resort}).at("welcome")).at("group_id"), g3);
}

// Bob's device holds key packages of an old and of its current identity,
// and Alice's Welcome names both, the old one first.
TEST(AgentGroups, JoinTakesTheEntryOfTheCurrentIdentity) {
    Device alice("alice"), bob("bob");
    // Made under the first identity. After new_identity(), run() fills in the new key, so the next
    // batch belongs to the second one, and Bob's state holds both.
    const std::vector<std::string> old_kp = bob.key_packages(1);
    const std::string old_key = bob.key();
    bob.new_identity();
    const std::vector<std::string> new_kp = bob.key_packages(1);
    alice.create_group(kGroup);
    const json added = alice.add(kGroup, {old_kp[0], new_kp[0]});
    // A join uses up the key package it takes, so the second attempt has to start from this state
    // and not from the one the first join returned.
    const std::string before = bob.state();

    // Without an expected key the first usable entry wins.
    json r = bob.must({{"op", "join_group"}, {"welcome", added.at("welcome")}});
    EXPECT_EQ(r.at("leaf_signature_public_key"), old_key);

    bob.set_state(before);
    r = bob.join(added.at("welcome"));
    EXPECT_EQ(r.at("leaf_signature_public_key"), bob.key());
    // Restoring the earlier state dropped the first join, so the blob must hold one group and not
    // two.
    EXPECT_EQ(entries_labelled(bob.state(), "GroupState"), 1u);
    EXPECT_EQ(bob.process(kGroup, alice.encrypt(kGroup, b64("hi"))).at("plaintext"), b64("hi"));

    // The group holds both of Bob's leaves: removing "bob" removes both.
    const json removed = alice.remove(kGroup, {"bob"});
    // The id appears once for each leaf removed. One commit added both and one removes both, so
    // the epoch goes from 0 to 1 to 2.
    EXPECT_EQ(removed.at("removed_device_ids"), json::array({"bob", "bob"}));
    EXPECT_EQ(removed.at("epoch"), 2u);

    // Encrypting under the old identity's key is refused: the leaf is the new one's.
    bob.set_state(r.at("state"));
    // Giving signature_public_key here keeps run() from filling in the current key, which would
    // match the leaf.
    const Reply wrong = bob.run({{"op", "encrypt_message"}, {"group_id", kGroup}, {"plaintext", ""},
                                 {"signature_public_key", old_key}});
    EXPECT_EQ(wrong.error(), "this device's identity key does not match its leaf in this group");
}

// Bob does hold the key package that the Welcome names, but it belongs to his earlier identity
// while the command expects the current one. With no other entry to fall back on, the join must be
// refused.
TEST(AgentGroups, LastResortEntryOfAnotherIdentityEndsTheJoin) {
    Device alice("alice"), bob("bob");
    const std::vector<std::string> old_kp = bob.key_packages(1, /*last_resort=*/true);
    bob.new_identity();
    alice.create_group(kGroup);
    const json added = alice.add(kGroup, old_kp);
    // Uses run() and not join(), since join() goes through must() and would fail the test on the
    // expected refusal.
    const Reply r = bob.run({{"op", "join_group"}, {"welcome", added.at("welcome")},
                             {"expected_signature_public_key", bob.key()}});
    EXPECT_EQ(r.error(), "no welcome entry matches this device's current identity");
}

// Carol has generated no key packages and the Welcome names only Bob's. She sends no expected key
// either, so the error is the one for staging and not the one about identities.
TEST(AgentGroups, WelcomeForNoKeyPackageHereFailsToStage) {
    Device alice("alice"), bob("bob"), carol("carol");
    alice.create_group(kGroup);
    const json added = alice.add(kGroup, bob.key_packages(1));
    const Reply r = carol.run({{"op", "join_group"}, {"welcome", added.at("welcome")}});
    EXPECT_EQ(r.error().rfind("mls operation failed: stage welcome: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tv::agent
