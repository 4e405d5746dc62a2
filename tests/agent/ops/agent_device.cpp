/*
 * Runs agent commands one process at a time and carries a device's state from each run to the
 * next. Device::run fills in the fields a command leaves out, passes it to run_command and keeps
 * the state of a successful reply; must adds a test failure for a refusal, and the per-operation
 * methods go through must. Each command builds on the state left by the one before, so call order
 * matters.
 */
#include "agent/ops/agent_device.hpp"

#include <gtest/gtest.h>

#include <set>

#include "agent/agent_process.hpp"

namespace tv::agent::testing {
namespace {

using nlohmann::json;

// Operations and the identity fields they take.
const std::set<std::string> kTakeDeviceId = {"generate_key_packages", "create_group"};
// These operations also get ciphersuite 1 from run(). join_group is not among them: Device::join
// passes the key under another name, so a bare join_group carries no expected key.
const std::set<std::string> kTakeKey = {"generate_key_packages", "create_group", "add_members", "remove_members",
                                        "encrypt_message"};

}  // namespace

// A refused command must still exit with 0 and print nothing to stderr, because the refusal is
// reported inside the envelope. Parsing without exceptions turns bad output into a test failure
// that shows the text.
Reply run_command(const json& command) {
    const auto run = run_agent(command.dump() + "\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    Reply reply;
    reply.envelope = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(reply.envelope.is_discarded()) << run.out;
    return reply;
}

Device::Device(std::string device_id) : device_id_(std::move(device_id)) { new_identity(); }

// The constructor's call returns an empty string, as there is no earlier key. Later commands are
// filled in with the new key.
std::string Device::new_identity() {
    std::string old = key_;
    const json r = must({{"op", "create_identity"}, {"device_id", device_id_}});
    key_ = r.at("signature_public_key");
    return old;
}

Reply Device::run(json command) {
    const std::string op = command.at("op");
    // Fields already in the command are left alone, so a test can send an older state or another
    // key on purpose.
    if (!command.contains("prev_state")) command["prev_state"] = state_;
    if (kTakeDeviceId.contains(op) && !command.contains("device_id")) command["device_id"] = device_id_;
    if (kTakeKey.contains(op)) {
        if (!command.contains("signature_public_key")) command["signature_public_key"] = key_;
        if (!command.contains("ciphersuite")) command["ciphersuite"] = 1;
    }
    Reply reply = run_command(command);
    // A refusal, or a result without a state, leaves the device's state as it was.
    if (reply.ok() && reply.result().contains("state")) state_ = reply.result().at("state");
    return reply;
}

json Device::must(json command) {
    const std::string op = command.at("op");
    Reply reply = run(std::move(command));
    EXPECT_TRUE(reply.ok()) << op << ": " << reply.envelope.dump();
    // After a failure the caller gets an empty object: lookups through value() fall back to their
    // defaults, while at() throws.
    return reply.ok() ? reply.result() : json::object();
}

std::vector<std::string> Device::key_packages(unsigned count, bool last_resort) {
    const json r = must({{"op", "generate_key_packages"}, {"count", count}, {"last_resort", last_resort}});
    std::vector<std::string> out;
    for (const auto& item : r.value("key_packages", json::array())) out.push_back(item.at("key_package"));
    return out;
}

void Device::create_group(const std::string& group_id) { must({{"op", "create_group"}, {"group_id", group_id}}); }

json Device::add(const std::string& group_id, const std::vector<std::string>& key_packages) {
    return must({{"op", "add_members"}, {"group_id", group_id}, {"key_packages", key_packages}});
}

json Device::remove(const std::string& group_id, const std::vector<std::string>& device_ids) {
    return must({{"op", "remove_members"}, {"group_id", group_id}, {"member_device_ids", device_ids}});
}

json Device::join(const std::string& welcome) {
    // Naming the current key makes the join pick this identity's entry when the Welcome holds
    // several for the device.
    return must({{"op", "join_group"}, {"welcome", welcome}, {"expected_signature_public_key", key_}});
}

std::string Device::encrypt(const std::string& group_id, const std::string& plaintext_b64) {
    return must({{"op", "encrypt_message"}, {"group_id", group_id}, {"plaintext", plaintext_b64}})
        .value("ciphertext", "");
}

json Device::process(const std::string& group_id, const std::string& message) {
    return must({{"op", "process_incoming"}, {"group_id", group_id}, {"message", message}});
}

std::uint64_t Device::epoch(const std::string& group_id) {
    return must({{"op", "group_epoch"}, {"group_id", group_id}}).value("epoch", std::uint64_t{0});
}

}  // namespace tv::agent::testing
