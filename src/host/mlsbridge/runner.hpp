#pragma once
// One run of the agent: the command goes in on standard input, one envelope
// {"ok":…, "error":…, "result":…} comes back on standard output. The agent
// reports its own failures in the envelope and exits 0; any other exit means
// it crashed or was killed, and then only its error output is looked at.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "host/mlsbridge/context.hpp"

namespace tv::host::mlsbridge {

struct Runtime {
    std::filesystem::path bin_path;
};

// The reply's `result` (null when the reply's result was null). Errors:
// "marshal command: …", "sealwright exec: … (stderr: …)", "sealwright output: …",
// "sealwright: <agent's text>", or the decoder's text for a missing result.
Result<nlohmann::json> call(const Runtime& rt, const Context& ctx, const nlohmann::ordered_json& request);

// The error output as quoted in messages: trimmed, first line only, at most
// 300 bytes.
std::string first_line(std::string_view text);

}  // namespace tv::host::mlsbridge
