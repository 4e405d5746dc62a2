#pragma once
// How much either side of the agent boundary accepts in one run: the command
// the agent reads and the reply the host reads. Far above the largest real
// state (a state blob travels in both, base64-encoded), so that no account
// ever outgrows it, yet a bound on what a faulty peer can make the other
// side hold in memory.
#include <cstddef>
#include <string>

namespace tv::agent::wire {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

// "256 MiB", or the count of bytes for a size that is not whole mebibytes.
inline std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace tv::agent::wire
