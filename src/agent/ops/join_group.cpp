// Joins a group from a Welcome addressed to one of this device's key packages.
//
// A device can hold key packages of several of its identities, and one
// Welcome can name more than one of them. The leaf each join gives is checked
// against the identity the caller expects; a join that landed on another
// identity is undone and the Welcome's next entry tried.
#include <optional>

#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {
namespace {

constexpr int kMaxAttempts = 8;

}  // namespace

OpResult join_group(Fields& f) {
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    auto message = parse_mls_message(f.bytes("welcome"));
    if (!message) return std::unexpected(message.error());
    const auto* welcome = std::get_if<mls::Welcome>(&message->message);
    if (welcome == nullptr) return std::unexpected(AgentError::malformed_message());
    const std::optional<Bytes>& expected = f.optional_bytes("expected_signature_public_key");

    const auto config = agent_group_config();
    std::optional<Bytes> previous_leaf_key;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        auto staged = mls::group::stage_welcome(keystore, *welcome, config);
        if (!staged) {
            if (attempt == 1) return std::unexpected(AgentError::mls("stage welcome: " + staged.error().text()));
            return std::unexpected(AgentError::no_matching_welcome());
        }
        auto group = mls::group::complete_join(keystore, std::move(*staged));
        if (!group) return std::unexpected(AgentError::mls("join group: " + group.error().text()));
        const auto& tree = group->tree();
        const auto own = group->own_leaf();
        if (own >= tree.n_leaves() || !tree.leaf(own))
            return std::unexpected(AgentError::mls("join group: own leaf missing"));
        const Bytes& leaf_key = tree.leaf(own)->signature_key;

        if (!expected || *expected == leaf_key) {
            auto state = save_state(keystore);
            if (!state) return std::unexpected(state.error());
            return JsonObject()
                .number("epoch", group->epoch())
                .bytes("group_id", group->context().group_id)
                .bytes("leaf_signature_public_key", leaf_key)
                .bytes("state", std::move(*state))
                .finish();
        }

        // Another identity's entry: forget that join and try the next one.
        mls::group::delete_group(keystore, group->context().group_id);
        if (previous_leaf_key && *previous_leaf_key == leaf_key)
            return std::unexpected(AgentError::no_matching_welcome());
        previous_leaf_key = leaf_key;
    }
    return std::unexpected(AgentError::no_matching_welcome());
}

}  // namespace tv::agent::ops
