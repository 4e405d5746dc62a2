// Tells whether the keystore holds the group; a missing group is no error.
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {

OpResult has_group(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto group = mls::group::load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(AgentError::keystore("load group: " + group.error().text()));
    return JsonObject().boolean("has_group", group->has_value()).finish();
}

}  // namespace tv::agent::ops
