// Decrypts or applies one message received for the group.
#include "agent/ops/requests.hpp"
#include "agent/ops/unavailable.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult process_incoming(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    return std::unexpected(group_operations_unavailable("process message: "));
}

}  // namespace tv::agent::ops
