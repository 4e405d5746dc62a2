// Adds members from their key packages in one commit and returns the Welcome.
#include <vector>

#include "agent/group_steps.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

OpResult add_members(Fields& f) {
    if (auto s = require_ciphersuite(f.number("ciphersuite")); !s) return std::unexpected(s.error());
    mls::MemoryStorage keystore;
    if (auto s = load_state(std::move(f.optional_bytes("prev_state")), keystore); !s) return std::unexpected(s.error());
    const Bytes& signature_public_key = f.bytes("signature_public_key");
    auto signer = load_signer(keystore, signature_public_key);
    if (!signer) return std::unexpected(signer.error());
    auto group = load_group(keystore, f.bytes("group_id"));
    if (!group) return std::unexpected(group.error());
    if (auto s = check_own_leaf(*group, signature_public_key); !s) return std::unexpected(s.error());

    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    const std::uint64_t now = now_seconds();
    std::vector<mls::KeyPackage> adds;
    adds.reserve(f.bytes_list("key_packages").size());
    for (const Bytes& item : f.bytes_list("key_packages")) {
        auto kp = mls::decode_from_bytes<mls::KeyPackage>(item);
        if (!kp) return std::unexpected(AgentError::malformed_message());
        if (auto s = kp->validate(cs, now); !s)
            return std::unexpected(AgentError::mls("validate key package: " + s.error().text()));
        adds.push_back(std::move(*kp));
    }
    // A commit that adds nobody would only rotate keys; that is not what
    // the caller asked for.
    if (adds.empty()) return std::unexpected(AgentError::mls("add members: mls: no key packages to add"));

    group->set_signer(signer->seed());
    auto out = group->commit(adds, {});
    if (!out) return std::unexpected(AgentError::mls("add members: " + out.error().text()));
    if (auto s = group->merge_pending_commit(); !s)
        return std::unexpected(AgentError::mls("merge pending commit: " + s.error().text()));
    if (auto s = store_group(keystore, *group); !s) return std::unexpected(s.error());

    auto commit = encode_message(out->commit, "serialize commit: ");
    if (!commit) return std::unexpected(commit.error());
    if (!out->welcome) return std::unexpected(AgentError::mls("serialize welcome: mls: the commit made no welcome"));
    auto welcome = encode_message(*out->welcome, "serialize welcome: ");
    if (!welcome) return std::unexpected(welcome.error());

    auto state = save_state(keystore);
    if (!state) return std::unexpected(state.error());
    return JsonObject()
        .bytes("commit", *commit)
        .number("epoch", group->epoch())
        .bytes("state", std::move(*state))
        .bytes("welcome", *welcome)
        .finish();
}

}  // namespace tv::agent::ops
