#pragma once
// One device as the host drives it: it keeps the state blob the agent
// returns and sends it back with every command, through the real program.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tv::agent::testing {

// A reply envelope of the real program, parsed.
struct Reply {
    nlohmann::json envelope;
    bool ok() const { return envelope.value("ok", false); }
    const nlohmann::json& result() const { return envelope.at("result"); }
    std::string error() const { return envelope.value("error", ""); }
};

// Runs `command` (a JSON object) through the program.
Reply run_command(const nlohmann::json& command);

class Device {
public:
    // Makes the device's first identity.
    explicit Device(std::string device_id);

    const std::string& device_id() const { return device_id_; }
    // Base64 of the current identity's public key, and of the state.
    const std::string& key() const { return key_; }
    const std::string& state() const { return state_; }
    void set_state(std::string state) { state_ = std::move(state); }

    // Adds another identity; it becomes the current one. Returns the old key.
    std::string new_identity();

    // Runs `command` with this device's fields filled in (prev_state always,
    // device_id/signature_public_key/ciphersuite where the op takes them and
    // they are not given). A successful reply's state becomes the device's.
    Reply run(nlohmann::json command);
    // As run(), failing the test unless the reply is a success.
    nlohmann::json must(nlohmann::json command);

    std::vector<std::string> key_packages(unsigned count, bool last_resort = false);
    void create_group(const std::string& group_id);
    // {commit, welcome, epoch}
    nlohmann::json add(const std::string& group_id, const std::vector<std::string>& key_packages);
    nlohmann::json remove(const std::string& group_id, const std::vector<std::string>& device_ids);
    nlohmann::json join(const std::string& welcome);
    std::string encrypt(const std::string& group_id, const std::string& plaintext_b64);
    nlohmann::json process(const std::string& group_id, const std::string& message);
    std::uint64_t epoch(const std::string& group_id);

private:
    std::string device_id_;
    std::string key_;
    std::string state_;
};

}  // namespace tv::agent::testing
