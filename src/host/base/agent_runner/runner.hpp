#pragma once
// One run of the agent: the command goes in on standard input, one envelope
// {"ok":…, "error":…, "result":…} comes back on standard output. The agent
// reports its own failures in the envelope and exits 0; any other exit means
// it crashed or was killed, and then only its error output is looked at.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/wire/limits.hpp"
#include "common/error.hpp"
#include "host/base/agent_runner/context.hpp"

namespace tv::host::agent_runner {

// How long one MLS operation may take before its agent is killed, whatever
// the application's context says: far longer than any real operation, short
// enough that a hung agent does not hold the keystore's lock for good.
inline constexpr std::chrono::minutes kOperationTimeLimit{5};

struct Runtime {
    std::filesystem::path bin_path;
    Context::Clock::duration operation_time_limit = kOperationTimeLimit;
    // The most the agent may write as its reply.
    std::size_t max_reply = agent::wire::kMaxMessageBytes;
};

enum class RunKind {
    operation,  // an MLS operation: ends at the runtime's time limit
    media,      // a media file run: takes as long as its file needs
};

// The reply's `result` (null when the reply's result was null). Errors:
// "marshal command: …", "sealwright exec: … (stderr: …)" (also for a run
// past its time limit or a reply over its limit), "sealwright output: …",
// "sealwright: <agent's text>", or the decoder's text for a missing result.
Result<nlohmann::json> call(const Runtime& rt, const Context& ctx, const nlohmann::ordered_json& request,
                            RunKind kind = RunKind::operation);

// The error output as quoted in messages: trimmed, first line only, at most
// 300 bytes.
std::string first_line(std::string_view text);

}  // namespace tv::host::agent_runner
