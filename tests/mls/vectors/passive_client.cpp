// "passive-client-welcome" and "passive-client-handling-commit": a member
// joins from a Welcome with its key package's private keys, the external
// PSKs and, when the Welcome lacks it, the ratchet tree; then follows every
// commit (with the proposals sent before it), matching the epoch
// authenticator after the join and after each commit.
#include "common/hex.hpp"
#include "mls/group/group.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

Result<MLSMessage> message_of(const nlohmann::json& hex_text) {
    TV_TRY(bytes, hex::decode(hex_text.get<std::string>()));
    return decode_from_bytes<MLSMessage>(*bytes);
}

// A commit refused late (its PSKs withheld, found missing only after the
// tree and path keys were worked on) must leave the group exactly as it was,
// so that the same commit still applies afterwards. Only a PublicMessage can
// be offered twice: a PrivateMessage's key is spent on the first try.
// Returns whether the commit was applied (it names no PSK).
Result<bool> try_without_psks(group::Group& g, const MLSMessage& commit, const std::string& at) {
    if (!std::holds_alternative<PublicMessage>(commit.message)) return false;
    const Bytes authenticator(g.epoch_authenticator().begin(), g.epoch_authenticator().end());
    const GroupContext context = g.context();
    const std::size_t pending = g.pending_proposals().size();
    auto r = g.process(commit, {});
    if (r) {
        if (!r->new_epoch) return fail(at + "commit did not start a new epoch");
        return true;
    }
    if (!r.error().is(group::kPskMissing)) return fail(Error::prefixed(at + "commit: ", r.error()));
    if (g.context() != context || g.pending_proposals().size() != pending) {
        return fail(at + "a refused commit changed the group");
    }
    TV_TRY_STATUS(expect_equal(at + "epoch_authenticator after a refused commit", g.epoch_authenticator(), authenticator));
    return false;
}

Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(kp_bytes, hex_field(c, "key_package"));
    TV_TRY(kp_msg, decode_from_bytes<MLSMessage>(*kp_bytes));
    const auto* kp = std::get_if<KeyPackage>(&kp_msg->message);
    if (kp == nullptr) return fail("key_package is not a key package");
    TV_TRY(init_priv, hex_field(c, "init_priv"));
    TV_TRY(encryption_priv, hex_field(c, "encryption_priv"));
    TV_TRY(signature_priv, hex_field(c, "signature_priv"));

    // The private keys must be those of the key package.
    TV_TRY(init_pub, (*cs)->hpke().public_key(*init_priv));
    TV_TRY_STATUS(expect_equal("init key", *init_pub, kp->init_key));
    TV_TRY(enc_pub, (*cs)->hpke().public_key(*encryption_priv));
    TV_TRY_STATUS(expect_equal("encryption key", *enc_pub, kp->leaf_node.encryption_key));
    TV_TRY(sig_pair, (*cs)->signature_key_from_private(*signature_priv));
    TV_TRY_STATUS(expect_equal("signature key", sig_pair->public_key, kp->leaf_node.signature_key));

    std::vector<Bytes> psk_values;
    std::vector<group::ExternalPsk> psks;
    for (const auto& p : c.at("external_psks")) {
        TV_TRY(id, hex_field(p, "psk_id"));
        TV_TRY(value, hex_field(p, "psk"));
        psk_values.push_back(std::move(*value));
        psks.push_back({std::move(*id), {}});
    }
    for (std::size_t i = 0; i < psks.size(); ++i) psks[i].psk = psk_values[i];

    std::optional<tree::RatchetTree> supplied;
    if (!c.at("ratchet_tree").is_null()) {
        TV_TRY(tree_bytes, hex_field(c, "ratchet_tree"));
        TV_TRY(t, tree::RatchetTree::decode(*tree_bytes));
        supplied = std::move(*t);
    }

    TV_TRY(welcome_msg, message_of(c.at("welcome")));
    const auto* welcome = std::get_if<Welcome>(&welcome_msg->message);
    if (welcome == nullptr) return fail("welcome is not a welcome");
    const group::JoinKeys keys{*kp, *init_priv, *encryption_priv, *signature_priv};
    auto joined = group::Group::join(**cs, *welcome, keys, psks, supplied ? &*supplied : nullptr);
    if (!joined) return fail(Error::prefixed("join: ", joined.error()));
    group::Group& g = *joined;
    TV_TRY(want_initial, hex_field(c, "initial_epoch_authenticator"));
    TV_TRY_STATUS(expect_equal("initial epoch_authenticator", g.epoch_authenticator(), *want_initial));

    std::size_t n = 0;
    for (const auto& e : c.at("epochs")) {
        const std::string at = "epoch " + std::to_string(n++) + ": ";
        for (const auto& p : e.at("proposals")) {
            TV_TRY(msg, message_of(p));
            auto r = g.process(*msg, psks);
            if (!r) return fail(Error::prefixed(at + "proposal: ", r.error()));
        }
        TV_TRY(commit, message_of(e.at("commit")));
        TV_TRY(applied, try_without_psks(g, *commit, at));
        if (!*applied) {
            auto r = g.process(*commit, psks);
            if (!r) return fail(Error::prefixed(at + "commit: ", r.error()));
            if (!r->new_epoch) return fail(at + "commit did not start a new epoch");
        }
        TV_TRY(want, hex_field(e, "epoch_authenticator"));
        TV_TRY_STATUS(expect_equal(at + "epoch_authenticator", g.epoch_authenticator(), *want));
    }
    return {};
}

const bool welcome_registered = register_kind("passive-client-welcome", check);
const bool commit_registered = register_kind("passive-client-handling-commit", check);

}  // namespace
}  // namespace tv::mls::vectors
