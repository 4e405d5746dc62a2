#pragma once
// Finding the agent program: an explicit path from TESSIVANE_SEALWRIGHT wins
// (and is the only place tried when set); else the file next to the host
// program; else the places this project's build puts it, relative to the
// working folder and then to the host program's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tv::host::agent_runner {

inline constexpr std::string_view kAgentFileName = "sealwright";

// Tried below each base folder, in order. The build puts the agent in
// <tree>/src/agent/ and the host in <tree>/src/host/; a checkout's root has
// the trees under build/; an installed layout keeps programs in bin/.
inline const std::vector<std::string>& agent_candidates() {
    static const std::vector<std::string> list = {
        "../agent/sealwright",
        "build/release/src/agent/sealwright",
        "build/asan/src/agent/sealwright",
        "../bin/sealwright",
    };
    return list;
}

// What the search looks at, so that it can be driven with any folders.
struct LocateInputs {
    std::optional<std::string> env_value;            // TESSIVANE_SEALWRIGHT, if set
    std::optional<std::filesystem::path> program_dir;  // the host program's folder, if known
    std::optional<std::filesystem::path> working_dir;  // the working folder, if known
};

LocateInputs current_locate_inputs();
Result<std::filesystem::path> locate(const LocateInputs& in);
inline Result<std::filesystem::path> locate() { return locate(current_locate_inputs()); }

// Can be examined (following links) and is a regular file.
bool is_regular_file(const std::filesystem::path& p);

}  // namespace tv::host::agent_runner
