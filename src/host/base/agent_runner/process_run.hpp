#pragma once
// Runs one program to completion: its standard input is fed `input` and then
// closed, its standard output and error are collected, it inherits our
// environment and working folder, and it is killed (and reaped) if the
// context ends first, if it runs past its time limit or if it writes more
// output than its limit.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/wire/limits.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/base/agent_runner/context.hpp"

namespace tv::host::agent_runner {

// Only this much of the error output is kept; the rest is read and dropped.
inline constexpr std::size_t kMaxKeptStderr = 64 * 1024;

struct RunLimits {
    // How long the program may run, on top of the context's own end; none:
    // as long as the context lasts.
    std::optional<Context::Clock::duration> time_limit;
    // The most standard output the program may write.
    std::size_t max_output = agent::wire::kMaxMessageBytes;
};

struct ProcessOutcome {
    std::string out;
    std::string err;  // at most kMaxKeptStderr bytes
    // Empty when the program ran and exited with status 0; otherwise why not:
    // "fork/exec <path>: <reason>", "exit status N", "signal: killed",
    // "time limit of 300 s exceeded", "output exceeds 256 MiB".
    std::optional<Error> failure;
};

ProcessOutcome run_process(const std::filesystem::path& program, ByteView input, const Context& ctx,
                           const RunLimits& limits);

}  // namespace tv::host::agent_runner
