#pragma once
// The agent run alone, as the baseline of the MLS bound calls: the command is
// written to a file once, and each run starts the agent directly (no shell)
// with that file as its standard input and a pipe as its standard output.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::bench {

class BareAgent {
public:
    // `scratch` is a folder the caller owns; the command file is kept there.
    BareAgent(std::filesystem::path agent, std::filesystem::path scratch)
        : agent_(std::move(agent)), command_file_(std::move(scratch) / "command.json") {}

    // Sets the command that the following runs send.
    Status set_command(const std::string& command);
    // One run: the reply's text, or why the run failed (start, exit status).
    // This is what the benches time: reading the reply as JSON is theirs.
    Result<std::string> run_text() const;
    // The envelope's `result` of a reply, or why it is not one (unreadable,
    // `ok` false).
    static Result<nlohmann::json> result_of(const std::string& reply);
    // Both.
    Result<nlohmann::json> run() const;

private:
    std::filesystem::path agent_;
    std::filesystem::path command_file_;
};

}  // namespace tv::bench
