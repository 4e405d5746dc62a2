#pragma once
// The start-up handshake with the agent: find it, ask its version within ten
// seconds, and accept it only if it speaks protocol 1. The outcome is kept by
// App for the whole run and shown to the page as SidecarStatus.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/base/agent_runner/locate.hpp"

namespace tv::host::agent_runner {

inline constexpr std::int64_t kProtocol = 1;
inline constexpr std::chrono::seconds kProbeTimeout{10};

struct SidecarStatus {
    bool available = false;
    std::string path;
    std::string crate;
    std::int64_t protocol = 0;
    std::optional<std::vector<std::string>> ops;  // null unless a version reply was obtained
    std::string error;
};

// Runs the probe and writes its one log line.
SidecarStatus probe_sidecar(const LocateInputs& in, std::chrono::steady_clock::duration timeout = kProbeTimeout);
inline SidecarStatus probe_sidecar() { return probe_sidecar(current_locate_inputs()); }

// The page's record: available, path, crate, protocol, ops, error.
nlohmann::ordered_json to_json(const SidecarStatus& s);

}  // namespace tv::host::agent_runner
