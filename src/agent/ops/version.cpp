// The handshake the host runs once at start-up: who we are and what we accept.
#include "agent/ops/table.hpp"

namespace tv::agent::ops {

inline constexpr std::string_view kCrateVersion = "0.1.0";
// The wire protocol number the host checks.
inline constexpr std::int64_t kProtocol = 1;

Result<VersionResult> version(VersionRequest&) {
    VersionResult result;
    result.crate = kCrateVersion;
    result.protocol = kProtocol;
    result.ops.emplace();
    for (const auto& op : kOps) result.ops->emplace_back(op.name);
    return result;
}

}  // namespace tv::agent::ops
