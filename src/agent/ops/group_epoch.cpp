// The group's current epoch; changes nothing.
#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult group_epoch(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto group = load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(group.error());
    return JsonObject().number("epoch", group->epoch()).finish();
}

}  // namespace tv::agent::ops
