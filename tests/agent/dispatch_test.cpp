// Every operation of the dispatch table, given a well-formed command, runs
// its own handler and answers with the outcome this build can give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/dispatch.hpp"
#include "agent/ops/table.hpp"

namespace tv::agent {
namespace {

// Checks two things: that the table and the cases below cover the same operations, and that each
// command gets its expected answer.
TEST(Dispatch, EveryOperationAnswers) {
    // A key that no keystore holds and a group id; states absent.
    const std::string key = R"("signature_public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";
    // Errors are compared by prefix, so an entry such as "media " fixes only the start of the
    // message and leaves the rest open.
    struct Case {
        std::string command;
        std::string expected;  // error text prefix, or "ok"
    };
    // Where an operation appears twice, the second command takes another way out. The
    // remove_members command with suite 3 also names a missing key, yet expects the ciphersuite
    // error, so the suite must be checked before the signer. The second batch command has two
    // group ids for one message and is refused as a whole, while the first is answered "ok"
    // although its group is not held.
    const Case cases[] = {
        {R"({"op":"create_identity","device_id":"d"})", "ok"},
        {R"({"op":"generate_key_packages","device_id":"d","ciphersuite":1,"count":1,"last_resort":true,)" + key + "}",
         "signing key for this device is not in the keystore"},
        {R"({"op":"create_group","device_id":"d","ciphersuite":1,"group_id":"AQI=",)" + key + "}",
         "signing key for this device is not in the keystore"},
        {R"({"op":"add_members","ciphersuite":1,"group_id":"AQI=","key_packages":["AA=="],)" + key + "}",
         "signing key for this device is not in the keystore"},
        {R"({"op":"remove_members","ciphersuite":1,"group_id":"AQI=","member_device_ids":["x"],)" + key + "}",
         "signing key for this device is not in the keystore"},
        {R"({"op":"remove_members","ciphersuite":3,"group_id":"AQI=","member_device_ids":["x"],)" + key + "}",
         "unsupported ciphersuite: 3"},
        {R"({"op":"join_group","welcome":"AA=="})", "malformed mls message"},
        {R"({"op":"encrypt_message","ciphersuite":1,"group_id":"AQI=","plaintext":"aGk=",)" + key + "}",
         "signing key for this device is not in the keystore"},
        {R"({"op":"process_incoming","group_id":"AQI=","message":"AA==","prev_state":"W10="})",
         "mls group not found in keystore"},
        {R"({"op":"process_incoming_batch","group_ids":["AQI="],"messages":["AA=="],"prev_state":"W10="})", "ok"},
        {R"({"op":"process_incoming_batch","group_ids":["AQI=","AQI="],"messages":["AA=="]})",
         "parse command: group_ids and messages differ in length"},
        {R"({"op":"delete_group","group_id":"AQI="})",
         "mls group not found in keystore"},
        {R"({"op":"has_group","group_id":"AQI="})", "ok"},
        {R"({"op":"group_epoch","group_id":"AQI=","prev_state":"W1tbMV0sWzJdXV0="})",
         "mls group not found in keystore"},
        {R"({"op":"safety_number","local_keys":["AA=="],"remote_keys":["AQ=="]})", "ok"},
        {R"({"op":"encrypt_media_file","input_path":"/nonexistent/in","output_path":"/nonexistent/out","chunk_size":0})",
         "media "},
        {R"({"op":"decrypt_media_file","input_path":"/nonexistent/in","output_path":"/nonexistent/out","key":"AAAA"})",
         "media "},
        {R"({"op":"version"})", "ok"},
    };
    std::size_t ops_seen = 0;
    for (const auto& op : ops::kOps) {
        for (const auto& c : cases) {
            // The quotes around the name make the match exact; without the closing one,
            // process_incoming would also be found in a process_incoming_batch command.
            if (c.command.find("\"op\":\"" + std::string(op.name) + "\"") != std::string::npos) {
                ++ops_seen;
                // Stops at the first match, so an operation with several cases counts once.
                break;
            }
        }
    }
    // Fails when an operation is added to the table without a command here.
    EXPECT_EQ(ops_seen, ops::kOps.size()) << "every operation needs a case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto reply = nlohmann::json::parse(handle_request(c.command));
        if (c.expected == "ok") {
            // The default of false makes a reply without an "ok" field fail too.
            EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        } else {
            const std::string text = reply.value("error", "");
            // substr stops at the end of a shorter text, so a missing or cut-off error compares
            // unequal instead of throwing.
            EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
        }
    }
}

}  // namespace
}  // namespace tv::agent
