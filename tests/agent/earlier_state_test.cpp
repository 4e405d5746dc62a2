// States written by an earlier build of the agent (a fixture kept in
// data/): today's agent reads them, carries on the conversation they hold,
// and writes states that the full reader takes, with every record kept.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "agent/ops/agent_device.hpp"
#include "agent/state_blob.hpp"
#include "common/base64.hpp"

namespace tv::agent {
namespace {

using nlohmann::json;
using testing::run_command;

json fixture() {
    std::ifstream in(TV_AGENT_TEST_DATA "/earlier_states.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

mls::MemoryStorage::Map read_fully(const std::string& state_b64) {
    mls::MemoryStorage::Map map;
    const auto blob = base64::decode(state_b64);
    EXPECT_TRUE(blob);
    if (!blob) return map;
    const auto s = unpack_state_blob(as_chars(*blob), map);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return map;
}

// Every record of `before` is still there (values may have moved on).
void expect_records_kept(const std::string& before, const std::string& after) {
    const auto old_map = read_fully(before);
    const auto new_map = read_fully(after);
    ASSERT_FALSE(old_map.empty());
    for (const auto& [key, value] : old_map) EXPECT_TRUE(new_map.contains(key)) << as_chars(key);
}

TEST(EarlierStates, ConversationCarriesOnFromStatesOfAnEarlierBuild) {
    const json f = fixture();
    const std::string group = f.at("group_id");

    // The other member's message, sent before, read with the old state.
    const auto received = run_command({{"op", "process_incoming"}, {"group_id", group},
                                       {"message", f.at("message")}, {"prev_state", f.at("bob_state")}});
    ASSERT_TRUE(received.ok()) << received.envelope.dump();
    EXPECT_EQ(received.result().at("plaintext"), f.at("plaintext"));
    const std::string bob_state = received.result().at("state");
    expect_records_kept(f.at("bob_state"), bob_state);

    // The answer, written with the state the new agent wrote, read by the
    // other side from its own old state.
    const std::string answer = base64::encode(to_bytes("and after"));
    const auto sent = run_command({{"op", "encrypt_message"}, {"signature_public_key", f.at("bob_key")},
                                   {"ciphersuite", 1}, {"group_id", group}, {"plaintext", answer},
                                   {"prev_state", bob_state}});
    ASSERT_TRUE(sent.ok()) << sent.envelope.dump();
    expect_records_kept(bob_state, sent.result().at("state"));
    const auto answered = run_command({{"op", "process_incoming"}, {"group_id", group},
                                       {"message", sent.result().at("ciphertext")},
                                       {"prev_state", f.at("alice_state")}});
    ASSERT_TRUE(answered.ok()) << answered.envelope.dump();
    EXPECT_EQ(answered.result().at("plaintext"), answer);
    expect_records_kept(f.at("alice_state"), answered.result().at("state"));
}

}  // namespace
}  // namespace tv::agent
