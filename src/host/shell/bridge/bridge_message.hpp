#pragma once
// One message from the page's bridge script: a bound call or a page-runtime
// operation, checked before anything runs.
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::host::shell {

struct BridgeMessage {
    enum class Kind { Call, Runtime } kind = Kind::Call;
    std::string name;
    nlohmann::json args = nlohmann::json::array();
};

// Refused when the text is not a message of the bridge, or its key is not
// `key` (the sender is not our own top-level document).
Result<BridgeMessage> decode_bridge_message(const std::string& text, const std::string& key);

// The reply the bridge script turns into a resolved or rejected promise.
std::string encode_reply(const Result<nlohmann::json>& outcome);

}  // namespace tv::host::shell
