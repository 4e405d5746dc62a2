#pragma once
// Runs the real sealwright program once: feeds `input` through a pipe on its
// standard input, then collects both output streams and the exit status.
#include <string>
#include <string_view>

namespace tv::agent::testing {

struct AgentRun {
    std::string out;
    std::string err;
    int exit_status = -1;  // -1 when it did not exit normally
};

AgentRun run_agent(std::string_view input);
// As run_agent, with standard input opened from `path` instead of a pipe.
AgentRun run_agent_with_stdin_from(const char* path);
// As run_agent, with the reading end of its standard output closed before
// it replies.
AgentRun run_agent_without_reader(std::string_view input);

}  // namespace tv::agent::testing
