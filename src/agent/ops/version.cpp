// The handshake the host runs once at start-up: who we are and what we accept.
#include <string_view>
#include <vector>

#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"

namespace tv::agent::ops {

inline constexpr std::string_view kCrateVersion = "0.1.0";
// The wire protocol number the host checks.
inline constexpr std::uint64_t kProtocol = 1;

OpResult version(Fields&) {
    std::vector<std::string_view> names;
    names.reserve(kOps.size());
    for (const auto& op : kOps) names.push_back(op.name);
    return JsonObject().text("crate", kCrateVersion).text_list("ops", names).number("protocol", kProtocol).finish();
}

}  // namespace tv::agent::ops
