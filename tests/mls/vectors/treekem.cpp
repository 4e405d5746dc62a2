// TreeKEM: every member with private state processes each given UpdatePath
// (path secret, commit secret, tree hash after the merge); then the sender
// makes a fresh UpdatePath that every member must agree on.
#include "common/hex.hpp"
#include "mls/messages/group_context.hpp"
#include "mls/tree/tree_hash.hpp"
#include "mls/tree/treekem.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

using tree::LeafIndex;

// Searches by the stored index, since an entry's position in leaves_private need not be its leaf
// number. The pointer refers into c and is valid only as long as c is; null means the leaf has no
// entry.
const nlohmann::json* private_entry(const nlohmann::json& c, LeafIndex leaf) {
    for (const auto& p : c.at("leaves_private")) {
        if (p.at("index").get<LeafIndex>() == leaf) return &p;
    }
    return nullptr;
}

// Builds a member's private keys from its own leaf key and the path secrets listed for nodes above
// it. They are checked against the public keys in t before being returned, so bad input fails here
// and not later as a failed decryption.
Result<tree::PathPrivateKeys> keys_of(const crypto::CipherSuite& cs, const nlohmann::json& p,
                                      const tree::RatchetTree& t) {
    const auto leaf = p.at("index").get<LeafIndex>();
    tree::PathPrivateKeys keys(leaf);
    TV_TRY(leaf_priv, hex_field(p, "encryption_priv"));
    keys.set(tree::leaf_to_node(leaf), Secret(std::move(*leaf_priv)));
    for (const auto& ps : p.at("path_secrets")) {
        TV_TRY(secret, hex_field(ps, "path_secret"));
        TV_TRY_STATUS(keys.set_from_path_secret(cs, ps.at("node").get<tree::NodeIndex>(), *secret));
    }
    TV_TRY_STATUS(keys.check_against(cs, t));
    return keys;
}

// Works in two rounds: the recorded path is checked against the recorded secrets and hash, then a
// newly created one is checked for agreement between sender and receivers. tree0 is never changed;
// each participant works on its own copy.
Status check_update_path(const crypto::CipherSuite& cs, const nlohmann::json& c, const nlohmann::json& u,
                         const tree::RatchetTree& tree0, const tree::ContextForTreeHash& context,
                         ByteView group_id) {
    const auto sender = u.at("sender").get<LeafIndex>();
    TV_TRY(encoded_path, hex_field(u, "update_path"));
    TV_TRY(path, decode_from_bytes<UpdatePath>(*encoded_path));
    TV_TRY(want_commit, hex_field(u, "commit_secret"));
    TV_TRY(want_tree_hash, hex_field(u, "tree_hash_after"));
    const auto& want_path_secrets = u.at("path_secrets");

    // The given path, as each member with private state sees it.
    for (const auto& p : c.at("leaves_private")) {
        const auto me = p.at("index").get<LeafIndex>();
        // The sender is passed over: a path's secrets are encrypted to the other members.
        if (me == sender) continue;
        // Applying the path merges it into t, so each member needs a copy that still has the state
        // before the update.
        tree::RatchetTree t = tree0;
        TV_TRY(keys, keys_of(cs, p, t));
        TV_TRY(applied, tree::apply_update_path(cs, t, *keys, sender, *path, group_id, {}, context));
        const std::string who = " (leaf " + std::to_string(me) + ")";
        // Indexed by leaf number, not by position in leaves_private: the member at leaf 3 reads
        // element 3.
        TV_TRY(want_ps, hex::decode(want_path_secrets.at(me).get<std::string>()));
        TV_TRY_STATUS(expect_equal("path_secret" + who, applied->path_secret, *want_ps));
        TV_TRY_STATUS(expect_equal("commit_secret" + who, applied->commit_secret, *want_commit));
        TV_TRY(th, tree::root_tree_hash(cs, t));
        TV_TRY_STATUS(expect_equal("tree_hash_after" + who, *th, *want_tree_hash));
        // The merge changed public keys on the path, so the member's updated private keys must
        // match the new tree too.
        TV_TRY_STATUS(keys->check_against(cs, t));
    }

    // A fresh path from the same sender.
    const nlohmann::json* sp = private_entry(c, sender);
    if (sp == nullptr) return fail("no private state for the sender");
    tree::RatchetTree st = tree0;
    TV_TRY(sender_keys, keys_of(cs, *sp, st));
    TV_TRY(sig_priv, hex_field(*sp, "signature_priv"));
    // Copied, because create_update_path changes st, including the sender's leaf.
    const tree::LeafNode leaf_template = *st.leaf(sender);
    TV_TRY(created, tree::create_update_path(cs, st, *sender_keys, leaf_template, *sig_priv, group_id, {}, context));
    TV_TRY_STATUS(sender_keys->check_against(cs, st));
    // A fresh path has new random secrets, so no recorded value can match it; the sender's own
    // tree hash and commit secret become the reference for the receivers.
    TV_TRY(sender_hash, tree::root_tree_hash(cs, st));
    for (const auto& p : c.at("leaves_private")) {
        const auto me = p.at("index").get<LeafIndex>();
        if (me == sender) continue;
        tree::RatchetTree t = tree0;
        TV_TRY(keys, keys_of(cs, p, t));
        TV_TRY(applied, tree::apply_update_path(cs, t, *keys, sender, created->path, group_id, {}, context));
        const std::string who = " (new path, leaf " + std::to_string(me) + ")";
        TV_TRY_STATUS(expect_equal("commit_secret" + who, applied->commit_secret, created->commit_secret));
        TV_TRY(th, tree::root_tree_hash(cs, t));
        TV_TRY_STATUS(expect_equal("tree hash" + who, *th, *sender_hash));
    }
    return {};
}

Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(group_id, hex_field(c, "group_id"));
    TV_TRY(cth, hex_field(c, "confirmed_transcript_hash"));
    TV_TRY(encoded_tree, hex_field(c, "ratchet_tree"));
    TV_TRY(t, tree::RatchetTree::decode(*encoded_tree));
    // tree_hash stays unset here, because the value needed is known only once a path has been
    // merged; the callback below supplies it.
    GroupContext gc;
    gc.cipher_suite = (*cs)->id();
    gc.group_id = *group_id;
    gc.epoch = c.at("epoch").get<std::uint64_t>();
    gc.confirmed_transcript_hash = *cth;
    // Encodes the group context for whichever tree hash it is given. Each call fills a copy, so
    // one call cannot affect the next. gc is captured by reference and must outlive the callback.
    const tree::ContextForTreeHash context = [&gc](ByteView tree_hash) {
        GroupContext g = gc;
        g.tree_hash.assign(tree_hash.begin(), tree_hash.end());
        return encode_to_bytes(g);
    };
    std::size_t i = 0;
    for (const auto& u : c.at("update_paths")) {
        // Each path starts again from the same decoded tree, so the update paths are independent
        // alternatives, not successive epochs.
        if (auto r = check_update_path(**cs, c, u, *t, context, *group_id); !r) {
            return fail(Error::prefixed("update path " + std::to_string(i) + ": ", r.error()));
        }
        ++i;
    }
    return {};
}

const bool registered = register_kind("treekem", &check);

}  // namespace
}  // namespace tv::mls::vectors
