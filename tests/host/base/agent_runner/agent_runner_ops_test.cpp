/*
 * Runs the agent operation wrappers against shell scripts that stand in for sealwright, and checks
 * both directions of the exchange. One script saves the request it reads from standard input, so
 * the JSON text can be compared exactly; another prints a chosen reply, so the decoded records can
 * be checked. A third leaves a marker file if it runs, which shows that a request that cannot be
 * encoded never reaches the agent. The scripts find their files through their own folder, the
 * test's TempDir.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_agent.hpp"
#include "host/base/agent_runner/ops.hpp"

namespace {

namespace fs = std::filesystem;
namespace mb = tv::host::agent_runner;
using tv::as_bytes;
using tv::Bytes;

// Each wrapper sends exactly its keys, in order, with bytes in standard
// base64, absent state as null and empty state as "".
TEST(MlsOps, RequestsCarryExactlyTheirKeysInOrder) {
    tv::test::TempDir tmp;
    // Saves standard input beside the script and answers with an empty result. The wrappers called
    // below must accept a result without any of its fields, so the cases need no replies of their
    // own.
    const mb::Runtime rt{tv::test::write_agent(
        tmp.path(), "sealwright", "cat > \"$(dirname \"$0\")/request.json\"\necho '{\"ok\":true,\"result\":{}}'\n")};
    mb::Context ctx;
    const Bytes empty;
    // The two values pin down the base64 form: "k1" becomes "azE=", which needs padding, and "k2?"
    // becomes "azI/", whose slash would be an underscore in the URL-safe alphabet.
    const std::vector<Bytes> kps = {tv::to_bytes("k1"), tv::to_bytes("k2?")};
    struct Case {
        std::function<tv::Status()> run;
        std::string request;
    };
    // The wrappers return different result types; dropping the value and keeping the error lets
    // one table hold them all.
    auto st = [](auto r) -> tv::Status {
        if (r) return {};
        return tv::fail(r.error());
    };
    // Requests are compared as text, so key order and spacing count. Absent values are not treated
    // alike: prev_state is sent as null, while join_group leaves expected_signature_public_key out
    // altogether when none is given. An empty key list stays [], and encrypt_media_file called
    // without a chunk size sends 0.
    const Case cases[] = {
        {[&] { return st(mb::create_identity(rt, ctx, "dev-1", std::nullopt)); },
         R"({"op":"create_identity","device_id":"dev-1","prev_state":null})"},
        {[&] { return st(mb::create_identity(rt, ctx, "dev-1", empty)); },
         R"({"op":"create_identity","device_id":"dev-1","prev_state":""})"},
        {[&] { return st(mb::generate_key_packages(rt, ctx, "d", as_bytes("sig"), 1, 5, true, tv::to_bytes("st"))); },
         R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"c2ln","ciphersuite":1,"count":5,"last_resort":true,"prev_state":"c3Q="})"},
        {[&] { return st(mb::create_group(rt, ctx, "d", as_bytes("sig"), 1, as_bytes("grp"), std::nullopt)); },
         R"({"op":"create_group","device_id":"d","signature_public_key":"c2ln","ciphersuite":1,"group_id":"Z3Jw","prev_state":null})"},
        {[&] { return st(mb::add_members(rt, ctx, as_bytes("sig"), 1, as_bytes("grp"), kps, std::nullopt)); },
         R"({"op":"add_members","signature_public_key":"c2ln","ciphersuite":1,"group_id":"Z3Jw","key_packages":["azE=","azI/"],"prev_state":null})"},
        {[&] { return st(mb::remove_members(rt, ctx, as_bytes("sig"), 1, as_bytes("grp"), {"a", "b"}, std::nullopt)); },
         R"({"op":"remove_members","signature_public_key":"c2ln","ciphersuite":1,"group_id":"Z3Jw","member_device_ids":["a","b"],"prev_state":null})"},
        {[&] { return st(mb::join_group(rt, ctx, std::nullopt, as_bytes("wel"), {})); },
         R"({"op":"join_group","welcome":"d2Vs","prev_state":null})"},
        {[&] { return st(mb::join_group(rt, ctx, std::nullopt, as_bytes("wel"), as_bytes("sig"))); },
         R"({"op":"join_group","welcome":"d2Vs","prev_state":null,"expected_signature_public_key":"c2ln"})"},
        {[&] { return st(mb::encrypt_message(rt, ctx, as_bytes("sig"), 1, as_bytes("grp"), as_bytes("hi ✓"), empty)); },
         R"({"op":"encrypt_message","signature_public_key":"c2ln","ciphersuite":1,"group_id":"Z3Jw","plaintext":"aGkg4pyT","prev_state":""})"},
        {[&] { return st(mb::process_incoming(rt, ctx, as_bytes("grp"), as_bytes("msg"), std::nullopt)); },
         R"({"op":"process_incoming","group_id":"Z3Jw","message":"bXNn","prev_state":null})"},
        {[&] {
             // Both messages belong to the same group, and its id must appear twice: the two lists
             // match by position, so merging duplicates would pair messages with the wrong groups.
             const std::vector<Bytes> groups{tv::to_bytes("grp"), tv::to_bytes("grp")}, messages{tv::to_bytes("msg"), tv::to_bytes("m")};
             return st(mb::process_incoming_batch(rt, ctx, groups, messages, std::nullopt));
         },
         R"({"op":"process_incoming_batch","group_ids":["Z3Jw","Z3Jw"],"messages":["bXNn","bQ=="],"prev_state":null})"},
        {[&] { return st(mb::delete_group(rt, ctx, as_bytes("grp"), std::nullopt)); },
         R"({"op":"delete_group","group_id":"Z3Jw","prev_state":null})"},
        {[&] { return st(mb::has_group(rt, ctx, as_bytes("grp"), std::nullopt)); },
         R"({"op":"has_group","group_id":"Z3Jw","prev_state":null})"},
        {[&] { return st(mb::group_epoch(rt, ctx, as_bytes("grp"), std::nullopt)); },
         R"({"op":"group_epoch","group_id":"Z3Jw","prev_state":null})"},
        {[&] { return st(mb::safety_number(rt, ctx, kps, {})); },
         R"({"op":"safety_number","local_keys":["azE=","azI/"],"remote_keys":[]})"},
        {[&] { return st(mb::encrypt_media_file(rt, ctx, "/tmp/in", "/tmp/out")); },
         R"({"op":"encrypt_media_file","input_path":"/tmp/in","output_path":"/tmp/out","chunk_size":0})"},
        {[&] { return st(mb::decrypt_media_file(rt, ctx, "/tmp/in", "/tmp/out", as_bytes("key"))); },
         R"({"op":"decrypt_media_file","input_path":"/tmp/in","output_path":"/tmp/out","key":"a2V5"})"},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        // Stops at the first failure, since request.json could still hold the previous case's
        // request. A run that works overwrites it, because the script's redirection truncates the
        // file.
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(tv::test::slurp(tmp.path() / "request.json"), c.request);
    }
}

TEST(MlsOps, TextThatCannotBeEncodedFailsBeforeTheAgentStarts) {
    tv::test::TempDir tmp;
    // The marker file is the evidence: if the agent were started at all, "ran" would appear beside
    // it.
    const mb::Runtime rt{tv::test::write_agent(tmp.path(), "sealwright", "touch \"$(dirname \"$0\")/ran\"\n")};
    mb::Context ctx;
    // The byte 0xff never occurs in valid UTF-8, so this id cannot become a JSON string.
    auto r = mb::create_identity(rt, ctx, "bad \xff id", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("marshal command: ")) << r.error().text();
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
}

TEST(MlsOps, ResultRecordsAreFilledFromTheReply) {
    tv::test::TempDir tmp;
    mb::Context ctx;
    // Each call writes its script to the same path, so a Runtime from an earlier call would run
    // the newest script. Use each one before asking for the next. The script reads the request to
    // its end before it answers.
    auto reply = [&](const std::string& result) {
        return mb::Runtime{tv::test::write_agent(tmp.path(), "sealwright",
                                                 "cat >/dev/null\necho '{\"ok\":true,\"result\":" + result + "}'\n")};
    };
    auto kp = mb::generate_key_packages(
        reply(R"({"state":"c3Q=","key_packages":[{"key_package_ref":"cmVm","key_package":"a3A=","is_last_resort":true},{}]})"),
        ctx, "d", as_bytes("s"), 1, 2, false, std::nullopt);
    ASSERT_TRUE(kp) << kp.error().text();
    // The second entry is an empty object. It still counts as a record, and its missing
    // is_last_resort reads as false.
    ASSERT_EQ(kp->key_packages.size(), 2u);
    EXPECT_EQ(tv::to_string(kp->key_packages[0].key_package_ref), "ref");
    EXPECT_EQ(tv::to_string(kp->key_packages[0].key_package), "kp");
    EXPECT_TRUE(kp->key_packages[0].is_last_resort);
    EXPECT_FALSE(kp->key_packages[1].is_last_resort);

    // The epoch is 2^53 + 1, the first whole number a double cannot hold; passing through one
    // would turn it into 9007199254740992.
    auto rm = mb::remove_members(reply(R"({"commit":"Yw==","epoch":9007199254740993,"removed_device_ids":["x"]})"),
                                 ctx, as_bytes("s"), 1, as_bytes("g"), {"x"}, std::nullopt);
    ASSERT_TRUE(rm) << rm.error().text();
    EXPECT_EQ(rm->epoch, 9007199254740993);  // 64-bit, not squeezed through a double
    EXPECT_EQ(rm->removed_device_ids, std::vector<std::string>{"x"});

    auto media = mb::encrypt_media_file(
        reply(R"({"key":"a2V5","alg":1,"chunk_size":65536,"plaintext_size":10,"ciphertext_size":42})"), ctx, "/i", "/o");
    ASSERT_TRUE(media) << media.error().text();
    EXPECT_EQ(media->chunk_size, 65536);
    EXPECT_EQ(media->ciphertext_size, 42);
    EXPECT_EQ(tv::to_string(media->key), "key");
}

}  // namespace
