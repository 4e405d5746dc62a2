// Forgets a group: its records leave the keystore; nobody else is told.
#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {

OpResult delete_group(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    const Bytes& group_id = f.bytes("group_id");
    if (auto group = load_group(keystore, group_id); !group) return std::unexpected(group.error());
    mls::group::delete_group(keystore, group_id);
    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject().bytes("state", std::move(*state)).finish();
}

}  // namespace tv::agent::ops
