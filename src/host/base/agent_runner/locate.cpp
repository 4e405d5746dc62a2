/*
 * Collects the environment value, the program's folder and the working folder, then tries the
 * paths built from them until one is a regular file. A folder that cannot be determined stays
 * unset and is left out of the search. The first match is returned, so the order of the steps
 * decides which agent runs.
 */
#include "host/base/agent_runner/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tv::host::agent_runner {

bool is_regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

LocateInputs current_locate_inputs() {
    LocateInputs in;
    if (const char* v = std::getenv("TESSIVANE_SEALWRIGHT")) in.env_value = v;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) in.program_dir = exe.parent_path();
    // Sets ec afresh, so a failed read_symlink above does not discard the working folder.
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) in.working_dir = cwd;
    return in;
}

Result<std::filesystem::path> locate(const LocateInputs& in) {
    if (in.env_value && !in.env_value->empty()) {
        if (agent_runner::is_regular_file(*in.env_value)) return std::filesystem::path(*in.env_value);
        return fail("TESSIVANE_SEALWRIGHT=" + *in.env_value + ": not found or not a regular file");
    }
    if (in.program_dir) {
        auto beside = *in.program_dir / kAgentFileName;
        if (agent_runner::is_regular_file(beside)) return beside;
    }
    std::vector<std::filesystem::path> bases;
    if (in.working_dir) bases.push_back(*in.working_dir);
    // When both folders have the same text, the second is dropped, as it would only repeat the
    // same candidates.
    if (in.program_dir && (!in.working_dir || in.working_dir->string() != in.program_dir->string())) {
        bases.push_back(*in.program_dir);
    }
    for (const auto& base : bases) {
        for (const auto& rel : agent_candidates()) {
            // Removes ".." by text alone, without asking the file system: base /t/src/host with
            // ../agent/sealwright gives /t/src/agent/sealwright.
            auto candidate = (base / rel).lexically_normal();
            if (agent_runner::is_regular_file(candidate)) return candidate;
        }
    }
    return fail("sealwright sidecar not found: set TESSIVANE_SEALWRIGHT, or place \"" + std::string(kAgentFileName) +
                "\" next to the executable, or build it in the dev checkout");
}

}  // namespace tv::host::agent_runner
