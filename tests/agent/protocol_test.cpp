// The wire protocol as the host sees it, against the real program: one line
// out, exit status 0, nothing on standard error, failure texts and their
// fixed prefixes, and the decoding order of base64 fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/agent_process.hpp"
#include "agent/wire/limits.hpp"
#include "common/base64.hpp"

namespace tv::agent {
namespace {

using nlohmann::json;
using testing::run_agent;

// Checks what every run must give and returns the envelope, parsed.
json run_envelope(const std::string& input) {
    const auto run = run_agent(input);
    // These are EXPECT checks because the ASSERT macros of gtest need a function that returns
    // void, and this one returns json. A failed check is recorded and the run goes on to the next.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.out.empty());
    // Calling back() on an empty string is undefined behaviour, so this must return first. The
    // caller then holds a null json, on which value() throws, so a test that reads it that way
    // stops there.
    if (run.out.empty()) return json();
    EXPECT_EQ(run.out.back(), '\n');
    // find gives the first newline, so wanting it at the last index rules out an earlier one: in a
    // reply of 10 bytes it must be at index 9.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the envelope must be exactly one line";
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    // parse throws on text that is not JSON, and gtest reports the exception as a failure of the
    // calling test.
    return json::parse(run.out);
}

// nlohmann::json keeps object keys sorted, so the list comes back in byte order whatever order the
// wire had. Comparing it shows which keys are present, not how the program wrote them; order has
// to be checked on the raw text.
std::vector<std::string> keys_of(const json& obj) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : obj.items()) keys.push_back(k);
    return keys;
}

// Goes through run_envelope, so a refused command must also end with exit status 0 and a silent
// standard error. The envelope may hold the two keys error and ok and nothing else.
std::string failure_text(const std::string& input) {
    const json env = run_envelope(input);
    EXPECT_EQ(keys_of(env), (std::vector<std::string>{"error", "ok"}));
    // The default is the failing answer: an envelope without ok yields true here and does not pass
    // as a refusal.
    EXPECT_EQ(env.value("ok", true), false);
    return env.value("error", "");
}

// Compares raw bytes instead of parsed JSON, so key order, the absence of spaces, the order of the
// ops and the final newline are all fixed. Adding an op or changing the crate or protocol value
// means changing this text too.
TEST(AgentProtocol, VersionReplyIsExact) {
    const auto run = run_agent("{\"op\":\"version\"}\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "{\"ok\":true,\"result\":{\"crate\":\"0.1.0\",\"ops\":[\"create_identity\",\"generate_key_packages\","
              "\"create_group\",\"add_members\",\"remove_members\",\"join_group\",\"encrypt_message\","
              "\"process_incoming\",\"delete_group\",\"has_group\",\"group_epoch\",\"safety_number\","
              "\"encrypt_media_file\",\"decrypt_media_file\",\"process_incoming_batch\",\"version\"],\"protocol\":1}}\n");
}

// The name only labels a failure. Since exact defaults to false, a row of three values is compared
// by prefix, which leaves the rest of the message free to change.
struct FailureCase {
    const char* name;
    std::string input;
    std::string expected_prefix;  // the whole text when `exact`
    bool exact = false;
};

// Inputs that must end in a failure envelope, and what its text starts with.
TEST(AgentProtocol, RefusedCommandsGiveOneFailureLine) {
    // Completes a generate_key_packages command with valid fields, so that the ciphersuite is the
    // only thing wrong in the row that uses it.
    const std::string gkp_tail = R"(,"count":1,"last_resort":false})";
    // Some rows also fix the order of checks. A count of 10001 is a parse error, while 10000 gets
    // through and fails later, on the missing signer. `Ww==` is valid base64 for a lone `[`:
    // create_identity reports it as a keystore failure, but create_group with ciphersuite 2
    // reports the ciphersuite, so that is checked before the state is read. Columns count from 1:
    // `{"op":` has six characters, so the value missing after it is reported at column 7.
    const std::vector<FailureCase> cases = {
        {"empty input", "", "parse command: unexpected end of input"},
        {"white space only", " \n\t ", "parse command: unexpected end of input"},
        {"syntax error has its position", "{\"op\":\n  \"version\" ]", "parse command: unexpected ']', expected ',' or '}' after an object member at line 2, column 13", true},
        {"truncated object", "{\"op\":", "parse command: unexpected end of input, expected a value at line 1, column 7", true},
        {"trailing garbage", "{\"op\":\"version\"} {}", "parse command: trailing characters"},
        {"not an object", "[\"version\"]", "parse command: invalid type: array"},
        {"missing op", "{}", "parse command: missing field `op`", true},
        {"op not a string", "{\"op\":1}", "parse command: invalid type for `op`"},
        {"unknown op", "{\"op\":\"frobnicate\"}", "parse command: unknown op `frobnicate`"},
        {"op in another letter case", "{\"op\":\"Version\"}", "parse command: unknown op `Version`"},
        {"extra key", R"({"op":"create_identity","device_id":"d","prev_state":null,"extra":1})", "parse command: unknown field `extra`"},
        {"extra key on version", R"({"op":"version","prev_state":null})", "parse command: unknown field `prev_state`"},
        {"repeated key", R"({"op":"create_identity","device_id":"a","device_id":"b"})", "parse command: duplicate key \"device_id\" at line 1, column 41", true},
        {"missing required key", R"({"op":"create_identity"})", "parse command: missing field `device_id`", true},
        {"wrong type", R"({"op":"create_identity","device_id":7})", "parse command: invalid type for `device_id`: integer, expected a string", true},
        {"wrong list item type", R"({"op":"safety_number","local_keys":["AA=="],"remote_keys":[1]})", "parse command: invalid type for `remote_keys[0]`"},
        {"ciphersuite above 16 bits", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":65536)" + gkp_tail, "parse command: invalid value for `ciphersuite`: 65536 is out of range"},
        {"negative count", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":1,"count":-1,"last_resort":false})", "parse command: invalid value for `count`: -1 is out of range"},
        {"count above 32 bits", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":1,"count":4294967296,"last_resort":false})", "parse command: invalid value for `count`: 4294967296 is out of range"},
        {"negative zero count", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":1,"count":-0,"last_resort":false})", "parse command: invalid type for `count`"},
        {"count above the most one run makes", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":1,"count":10001,"last_resort":false})", "parse command: invalid value for `count`: 10001 is above the maximum of 10000", true},
        {"count at the most one run makes", R"({"op":"generate_key_packages","device_id":"d","signature_public_key":"","ciphersuite":1,"count":10000,"last_resort":false})", "signing key for this device is not in the keystore", true},
        {"fractional chunk size", R"({"op":"encrypt_media_file","input_path":"/a","output_path":"/b","chunk_size":1.5})", "parse command: invalid type for `chunk_size`"},
        {"base64 without padding", R"({"op":"has_group","group_id":"AAE"})", "field group_id: invalid base64: "},
        {"base64 with stray bits", R"({"op":"has_group","group_id":"AB=="})", "field group_id: invalid base64: "},
        {"base64 with a foreign symbol", R"({"op":"has_group","group_id":"A-E="})", "field group_id: invalid base64: "},
        {"bad prev_state base64", R"({"op":"create_identity","device_id":"d","prev_state":"W10"})", "field prev_state: invalid base64: "},
        {"bad key of a decrypt", R"({"op":"decrypt_media_file","input_path":"/a","output_path":"/b","key":"!!!!"})", "field key: invalid base64: "},
        {"both key and list item bad: key first", R"({"op":"add_members","signature_public_key":"A","ciphersuite":1,"group_id":"","key_packages":["AA==","AA==","B"]})", "field signature_public_key: invalid base64: "},
        {"only third key package bad", R"({"op":"add_members","signature_public_key":"","ciphersuite":1,"group_id":"","key_packages":["AA==","AA==","B"]})", "field key_packages[2]: invalid base64: "},
        {"remote keys after local keys", R"({"op":"safety_number","local_keys":["AA==","x"],"remote_keys":["y"]})", "field local_keys[1]: invalid base64: "},
        {"first remote key", R"({"op":"safety_number","local_keys":["AA=="],"remote_keys":["y"]})", "field remote_keys[0]: invalid base64: "},
        {"join: welcome before expected key", R"({"op":"join_group","welcome":"*","expected_signature_public_key":"*"})", "field welcome: invalid base64: "},
        {"not a state blob", R"({"op":"create_identity","device_id":"d","prev_state":"Ww=="})", "keystore (de)serialization failed: "},
        {"unsupported ciphersuite", R"({"op":"create_group","device_id":"d","signature_public_key":"","ciphersuite":2,"group_id":"AQI=","prev_state":"Ww=="})", "unsupported ciphersuite: 2", true},
        {"no signer in an empty state", R"({"op":"encrypt_message","signature_public_key":"AAAA","ciphersuite":1,"group_id":"AQI=","plaintext":""})", "signing key for this device is not in the keystore", true},
        {"remove nobody", R"({"op":"remove_members","signature_public_key":"","ciphersuite":7,"group_id":"","member_device_ids":[]})", "mls operation failed: remove members: no device ids given", true},
        {"group epoch of an empty state", R"({"op":"group_epoch","group_id":"AQI=","prev_state":""})", "mls group not found in keystore", true},
        {"absent expected key is not decoded", R"({"op":"join_group","welcome":"AA==","prev_state":null,"expected_signature_public_key":""})", "malformed mls message"},
        {"media failure travels in the envelope", R"({"op":"decrypt_media_file","input_path":"/nonexistent/in","output_path":"/nonexistent/out","key":"AAAA"})", "media "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = failure_text(c.input);
        if (c.exact) {
            EXPECT_EQ(text, c.expected_prefix);
        } else {
            // substr gives the whole text when it is shorter than the prefix, so a short message
            // fails the comparison instead of throwing. The full text is printed because the
            // comparison shows only its start.
            EXPECT_EQ(text.substr(0, c.expected_prefix.size()), c.expected_prefix) << text;
        }
    }
}

// Names the input chose are quoted only in part: a 1 MB op or key must not
// come back as a 1 MB error.
TEST(AgentProtocol, HugeNamesAreQuotedShort) {
    const std::string huge(1 << 20, 'x');
    const std::string head(40, 'x');
    struct Case {
        std::string input;
        std::string prefix;
    };
    // The quoted part is cut to 40 bytes, but the number in brackets is the full length of the
    // name, 1 << 20 = 1048576.
    const Case cases[] = {
        {R"({"op":")" + huge + "\"}", "parse command: unknown op `" + head + "...` (1048576 bytes), expected one of "},
        {R"({"op":"version",")" + huge + "\":1}", "parse command: unknown field `" + head + "...` (1048576 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string text = failure_text(c.input);
        EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
        // The prefix says nothing about what follows it. This bound covers the rest of the
        // message, including the list of expected ops.
        EXPECT_LT(text.size(), 600u);
    }
    // The cut never splits a character: 39 ASCII letters, then "é" (two bytes) twenty times.
    std::string accented(39, 'a');
    // The string is 39 + 20 * 2 = 79 bytes long. A cut at 40 bytes would keep the 0xC3 of the
    // first "é" without its 0xA9, so the quote has to end at 39.
    for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";
    // Both sides are cut to 80 bytes. The fixed start takes 27 and the letters 39, which leaves 14
    // for "...` (79 bytes", so the comparison ends just after the byte count.
    EXPECT_EQ(failure_text(R"({"op":")" + accented + "\"}").substr(0, 80),
              ("parse command: unknown op `" + std::string(39, 'a') + "...` (79 bytes), expected").substr(0, 80));
}

// A host that stops reading must see a failed run, not a silent death by
// SIGPIPE: exit status non-zero and one line on standard error.
TEST(AgentProtocol, ReaderGoneFailsTheRunWithOneLine) {
    // The envelope cannot be delivered here, so the failure has to show in the exit status and on
    // standard error. "Broken pipe" is the system's text for EPIPE, which write returns only if
    // SIGPIPE does not end the process first.
    const auto run = testing::run_agent_without_reader("{\"op\":\"version\"}");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "sealwright: write stdout: Broken pipe\n");
}

TEST(AgentProtocol, UnreadableInputStillGetsAnEnvelope) {
    // A folder as standard input: opening works, reading fails.
    const auto run = testing::run_agent_with_stdin_from("/");
    // Unlike a failed write, a failed read leaves standard output usable, so the run reports it
    // there and exits with 0.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"error\":\"read stdin: Is a directory\",\"ok\":false}\n");
}

// Standard input is read up to its limit and not a byte further: a command
// of exactly the limit is read whole, one byte more is refused, through a
// pipe as from a file (made sparse, so it costs no disk).
TEST(AgentProtocol, InputIsReadUpToItsLimitAndNoFurther) {
    // The limit comes from the program's own header, but the expected messages spell out 256 MiB.
    // A change of kMaxMessageBytes needs those texts changed as well.
    constexpr std::size_t kLimit = wire::kMaxMessageBytes;
    const std::string version = "{\"op\":\"version\"}";
    // Trailing spaces are legal after a JSON value, so the command stays valid while its length
    // becomes exactly kLimit: 16 bytes of command and kLimit - 16 spaces.
    std::string input = version + std::string(kLimit - version.size(), ' ');
    EXPECT_TRUE(run_envelope(input).value("ok", false));
    input.push_back(' ');
    // The text is still valid JSON, one space longer, so only its length can be the reason for the
    // refusal.
    EXPECT_EQ(failure_text(input), "read stdin: input exceeds 256 MiB");
    input = std::string();

    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/tv-agent-input-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Growing the file this way makes it read as zero bytes, which are not JSON, yet the expected
    // error is about size: the limit is applied before parsing. The result is stored instead of
    // asserted at once so that the close and unlink below still happen.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(kLimit + 1)) == 0;
    ::close(fd);
    const auto run = testing::run_agent_with_stdin_from(path);
    ::unlink(path);
    // ASSERT returns from the test, so it waits until the file has been removed.
    ASSERT_TRUE(sized);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "{\"error\":\"read stdin: input exceeds 256 MiB\",\"ok\":false}\n");
}

TEST(AgentProtocol, AbsentPrevStateFormsAllRunOnAnEmptyKeystore) {
    // Each variant brings its own leading comma, so the first one leaves the field out altogether
    // without breaking the JSON. The others pass null and an empty string.
    for (const std::string prev : {"", R"(,"prev_state":null)", R"(,"prev_state":"")"}) {
        SCOPED_TRACE(prev);
        // device_id stands before op here, so the program may not rely on op being the first key.
        const json env = run_envelope(R"({"device_id":"ab","op":"create_identity")" + prev + "}");
        EXPECT_EQ(keys_of(env), (std::vector<std::string>{"ok", "result"}));
        ASSERT_TRUE(env.value("ok", false));
        const json& r = env["result"];
        EXPECT_EQ(keys_of(r), (std::vector<std::string>{"ciphersuite", "credential", "signature_public_key", "state"}));
        EXPECT_EQ(r["ciphersuite"], 1);
        EXPECT_EQ(r["credential"], "AAECYWI=");  // 00 01 02 'a' 'b'
        EXPECT_EQ(base64::decode(r["signature_public_key"].get<std::string>())->size(), 32u);
        const auto state = base64::decode(r["state"].get<std::string>());
        ASSERT_TRUE(state);
        // The state is itself JSON text inside the base64, an array with one element per keystore
        // entry. A single element means that the run started from nothing and stored one thing.
        const json blob = json::parse(state->begin(), state->end());
        EXPECT_EQ(blob.size(), 1u);
    }
}

// Follows the state the way a host does: the state of one reply becomes the prev_state of the next
// command, and whatever a run has to know about earlier ones must be in it.
TEST(AgentProtocol, IdentityStateThreadsIntoTheNextRun) {
    const json first = run_envelope(R"({"op":"create_identity","device_id":"phone"})")["result"];
    const std::string key = first["signature_public_key"];
    const std::string state = first["state"];
    const json second =
        run_envelope(R"({"op":"create_identity","device_id":"phone","prev_state":")" + state + "\"}")["result"];
    const auto blob_bytes = base64::decode(second["state"].get<std::string>());
    ASSERT_TRUE(blob_bytes);
    // Creating an identity again for the same device id adds a second entry and leaves the first
    // in place.
    EXPECT_EQ(json::parse(blob_bytes->begin(), blob_bytes->end()).size(), 2u);

    // The first key is found in the grown state and signs the key packages.
    const std::string gkp = R"({"op":"generate_key_packages","device_id":"phone","ciphersuite":1,"count":2,)"
                            R"("last_resort":false,"prev_state":")" +
                            second["state"].get<std::string>() + R"(","signature_public_key":")";
    // gkp ends inside the opened signature_public_key string, so each use appends a key and then
    // the closing quote and brace.
    const json built = run_envelope(gkp + key + "\"}");
    ASSERT_TRUE(built["ok"].get<bool>()) << built.dump();
    EXPECT_EQ(built["result"]["key_packages"].size(), 2u);
    // 31 of its 32 bytes name no signer.
    auto short_key = *base64::decode(key);
    short_key.pop_back();
    // The 31 bytes are encoded properly, so the field decodes without error and the refusal comes
    // from the key lookup.
    EXPECT_EQ(failure_text(gkp + base64::encode(short_key) + "\"}"),
              "signing key for this device is not in the keystore");
}

TEST(AgentProtocol, SuccessEnvelopeKeysAreInByteOrder) {
    const auto run = run_agent(R"({"op":"create_identity","device_id":""})");
    // Checked on the raw reply, since a parsed object would be sorted anyway. rfind with position
    // 0 can match only at the start, so this is a prefix test; the text stops where the public key
    // begins because that differs between runs. AAEA is 00 01 00: an empty device id is accepted
    // and has length 0.
    EXPECT_EQ(run.out.rfind(R"({"ok":true,"result":{"ciphersuite":1,"credential":"AAEA","signature_public_key":")", 0), 0u)
        << run.out;
    // Two empty key lists are a valid request, not a refusal.
    const auto media = run_envelope(R"({"op":"safety_number","local_keys":[],"remote_keys":[]})");
    ASSERT_TRUE(media.value("ok", false)) << media.dump();
    EXPECT_EQ(keys_of(media["result"]), (std::vector<std::string>{"digits", "qr_payload"}));
}

TEST(AgentProtocol, LargeStateCrossesThePipe) {
    // About 2.5 MB of command: the reader must take it all, whatever the pipe's size.
    std::string blob = "[";
    // The two key bytes are i % 256 and i / 256, so entry 300 has the key 44,1 and no two entries
    // share one. Repeated keys would collapse into one entry and spoil the count at the end.
    for (int i = 0; i < 4000; ++i) {
        if (i) blob += ",";
        blob += "[[" + std::to_string(i % 256) + "," + std::to_string(i / 256) + "],[";
        for (int k = 0; k < 120; ++k) blob += (k ? ",255" : "255");
        blob += "]]";
    }
    blob += "]";
    const std::string cmd =
        R"({"op":"create_identity","device_id":"d","prev_state":")" + base64::encode(as_bytes(blob)) + "\"}";
    const json env = run_envelope(cmd);
    // Only the start of the envelope is printed, as the whole of it could be megabytes.
    ASSERT_TRUE(env.value("ok", false)) << env.dump().substr(0, 300);
    const auto state = base64::decode(env["result"]["state"].get<std::string>());
    ASSERT_TRUE(state);
    // The 4000 entries sent plus the one made for the new identity.
    EXPECT_EQ(json::parse(state->begin(), state->end()).size(), 4001u);
}

}  // namespace
}  // namespace tv::agent
