// The group's current epoch.
#include "agent/ops/requests.hpp"
#include "agent/ops/unavailable.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult group_epoch(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    return std::unexpected(group_operations_unavailable("load group: "));
}

}  // namespace tv::agent::ops
