// Removes every leaf that carries one of the named device ids, in one commit.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"

namespace tv::agent::ops {

OpResult remove_members(Fields& f) {
    const std::vector<std::string>& wanted = f.text_list("member_device_ids");
    if (wanted.empty()) return std::unexpected(AgentError::mls("remove members: no device ids given"));
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    const Bytes& signature_public_key = f.bytes("signature_public_key");
    auto signer = load_signer(keystore, signature_public_key);
    if (!signer) return std::unexpected(signer.error());
    auto group = load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(group.error());
    if (auto s = check_own_leaf(*group, signature_public_key); !s) return std::unexpected(s.error());

    // Leaves in index order; a device id carried by several leaves removes
    // them all and is listed once per leaf.
    std::vector<mls::tree::LeafIndex> leaves;
    std::vector<std::string> removed_ids;  // copies: the commit replaces the tree
    const auto& tree = group->tree();
    for (mls::tree::LeafIndex i = 0; i < tree.n_leaves(); ++i) {
        if (!tree.leaf(i)) continue;
        const auto id = leaf_device_id(*tree.leaf(i));
        if (!id || std::find(wanted.begin(), wanted.end(), *id) == wanted.end()) continue;
        if (i == group->own_leaf())
            return std::unexpected(AgentError::mls("remove members: " + std::string(*id) + " is this device's own leaf"));
        leaves.push_back(i);
        removed_ids.emplace_back(*id);
    }

    if (leaves.empty()) {
        auto state = save_state(keystore);
        if (!state) return std::unexpected(state.error());
        return JsonObject()
            .bytes("commit", ByteView{})
            .number("epoch", group->epoch())
            .text_list("removed_device_ids", removed_ids)
            .bytes("state", std::move(*state))
            .finish();
    }

    group->set_signer(signer->seed());
    auto out = group->commit({}, leaves);
    if (!out) return std::unexpected(AgentError::mls("remove members: " + out.error().text()));
    if (auto s = group->merge_pending_commit(); !s)
        return std::unexpected(AgentError::mls("merge pending commit: " + s.error().text()));
    if (auto s = store_group(keystore, *group); !s) return std::unexpected(s.error());
    auto commit = encode_message(out->commit, "serialize commit: ");
    if (!commit) return std::unexpected(commit.error());

    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject()
        .bytes("commit", *commit)
        .number("epoch", group->epoch())
        .text_list("removed_device_ids", removed_ids)
        .bytes("state", std::move(*state))
        .finish();
}

}  // namespace tv::agent::ops
