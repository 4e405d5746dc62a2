// What a member sends: commits with an update path and the Welcome for the
// members they add (RFC 9420 §12.4.1, §12.4.3), and application messages.
#include <algorithm>
#include <ctime>

#include "mls/crypto/mls_crypto.hpp"
#include "mls/framing/content_auth.hpp"
#include "mls/framing/private_message.hpp"
#include "mls/framing/public_message.hpp"
#include "mls/group/group.hpp"
#include "mls/schedule/transcript_hash.hpp"
#include "mls/tree/tree_hash.hpp"

namespace tv::mls::group {
namespace {

// A Welcome for the new members: GroupInfo of the new epoch (with the tree
// when `with_tree`) sealed under the welcome key, and for each member its
// group secrets with the path secret of the node it shares with the committer.
Result<MLSMessage> make_welcome(const crypto::CipherSuite& cs, const GroupContext& next,
                                const tree::RatchetTree& t, ByteView confirmation_tag, tree::LeafIndex me,
                                ByteView signature_priv, const schedule::EpochSecrets& secrets,
                                const tree::CreatedPath& path, std::span<const KeyPackage> adds,
                                std::span<const tree::LeafIndex> added, bool with_tree) {
    // The context passed in must already hold the final tree hash and confirmed transcript hash,
    // because the signature below fixes them.
    GroupInfo gi;
    gi.group_context = next;
    if (with_tree) {
        TV_TRY(tree_ext, make_ratchet_tree(t.to_message()));
        gi.extensions.push_back(std::move(*tree_ext));
    }
    gi.confirmation_tag = Bytes(confirmation_tag.begin(), confirmation_tag.end());
    gi.signer = me;
    // Signing comes after the extensions, tag and signer are set, since the signature covers them.
    TV_TRY_STATUS(gi.sign(cs, signature_priv));
    TV_TRY(gi_bytes, encode_to_bytes(gi));
    // Key and nonce both derive from welcome_secret, so the pair may seal one message only: the
    // GroupInfo.
    TV_TRY(key, schedule::welcome_key(cs, secrets.welcome_secret));
    TV_TRY(nonce, schedule::welcome_nonce(cs, secrets.welcome_secret));
    Welcome w;
    w.cipher_suite = cs.id();
    TV_TRY(sealed, cs.aead_seal(*key, *nonce, {}, *gi_bytes));
    w.encrypted_group_info = std::move(*sealed);
    for (std::size_t i = 0; i < adds.size(); ++i) {
        // With the committer at leaf 0 and a new member at leaf 2, the leaves are nodes 0 and 4
        // and meet at node 3. The new member gets the path secret of that node and derives the
        // ones above it.
        const tree::NodeIndex lca = tree::common_ancestor(tree::leaf_to_node(me), tree::leaf_to_node(added[i]));
        auto it = std::find(path.path_nodes.begin(), path.path_nodes.end(), lca);
        if (it == path.path_nodes.end()) return fail(tree::kBadTree);
        GroupSecrets gs;
        gs.joiner_secret = Bytes(secrets.joiner_secret.view().begin(), secrets.joiner_secret.view().end());
        // path_secrets runs parallel to path_nodes, so the position found in one indexes the
        // other.
        const ByteView ps = path.path_secrets[static_cast<std::size_t>(it - path.path_nodes.begin())];
        gs.path_secret = Bytes(ps.begin(), ps.end());
        auto plain = encode_to_bytes(gs);
        // Wiped before the result is checked, so that an encoding error does not leave the copied
        // secrets in memory.
        gs.wipe();
        if (!plain) return std::unexpected(std::move(plain.error()));
        // The sealed GroupInfo serves as context and ties these secrets to this Welcome, which is
        // why it is made before the loop.
        auto ct = crypto::encrypt_with_label(cs, adds[i].init_key, "Welcome", w.encrypted_group_info, *plain);
        secure_wipe(*plain);
        if (!ct) return std::unexpected(std::move(ct.error()));
        TV_TRY(ref, adds[i].ref(cs));
        w.secrets.push_back({std::move(*ref), {std::move(ct->kem_output), std::move(ct->ciphertext)}});
    }
    return MLSMessage{ProtocolVersion::mls10, std::move(w)};
}

}  // namespace

// Builds the commit on copies of the tree and private keys and parks the new epoch in pending_;
// the group itself stays in the current epoch until merge_pending_commit. A new call replaces an
// earlier pending commit, but only after the steps that can return an error have passed. With both
// spans empty the commit carries just a path.
Result<CommitOutput> Group::commit(std::span<const KeyPackage> adds, std::span<const tree::LeafIndex> removes) {
    if (!active_) return fail(kGroupInactive);
    if (signature_priv_.empty()) return fail(kNoSigner);
    const Sender self{SenderType::member, own_leaf()};
    Commit c;
    std::vector<SenderProposal> proposals;
    for (tree::LeafIndex r : removes) proposals.push_back({Proposal{Remove{r}}, self});
    for (const KeyPackage& kp : adds) proposals.push_back({Proposal{Add{kp}}, self});
    for (const auto& sp : proposals) c.proposals.push_back({sp.proposal});

    // apply_proposals can fail halfway through its edits, so it works on a copy and tree_ stays
    // intact.
    tree::RatchetTree work = tree_;
    TV_TRY(applied, apply_proposals(*cs_, work, context_.group_id, proposals, own_leaf(),
                                        static_cast<std::uint64_t>(std::time(nullptr))));
    GroupContext next = context_;
    next.epoch = context_.epoch + 1;
    tree::PathPrivateKeys keys = keys_.clone();
    // Copied so that the template does not alias the tree handed to create_update_path. The leaf
    // is still present because apply_proposals refuses to remove the committer.
    const LeafNode leaf_template = *work.leaf(own_leaf());
    // Context for encrypting the path secrets: new epoch and tree hash, but still the old
    // confirmed transcript hash, since the new one covers this very commit. It reads `next` by
    // reference and so must run before that hash is replaced below.
    auto provisional = [&](ByteView tree_hash) -> Result<Bytes> {
        GroupContext p = next;
        p.tree_hash = Bytes(tree_hash.begin(), tree_hash.end());
        return encode_to_bytes(p);
    };
    // The added leaves are passed in because new members receive their path secret in the Welcome,
    // not in the path's ciphertexts.
    TV_TRY(path, tree::create_update_path(*cs_, work, keys, leaf_template, signature_priv_, context_.group_id,
                                              applied->added, provisional));
    keys.prune(work);
    c.path = path->path;

    FramedContent fc;
    fc.group_id = context_.group_id;
    // The message names the epoch it leaves: a group at epoch 4 sends a commit marked 4 that leads
    // to epoch 5.
    fc.epoch = context_.epoch;
    fc.sender = self;
    fc.content = std::move(c);
    // The wire format is part of what is signed and of the transcript.
    const WireFormat wire = config_.ciphertext_only ? WireFormat::private_message : WireFormat::public_message;
    // The order from here on is forced. The signature feeds the confirmed transcript hash, that
    // hash completes the new context, the context feeds the epoch secrets, and their confirmation
    // key makes the tag that the interim hash needs.
    TV_TRY(ac, framing::sign_content(*cs_, wire, std::move(fc), signature_priv_, context_));
    TV_TRY(input, framing::confirmed_transcript_input(*ac));
    TV_TRY(confirmed, schedule::confirmed_transcript_hash(*cs_, interim_transcript_hash_, *input));
    // The tree has not changed since the path was made.
    next.tree_hash = path->tree_hash;
    next.confirmed_transcript_hash = std::move(*confirmed);
    TV_TRY(encoded, encode_to_bytes(next));
    TV_TRY(secrets, schedule::derive_epoch(*cs_, secrets_.init_secret, path->commit_secret, {}, *encoded));
    TV_TRY(tag, schedule::confirmation_tag(*cs_, secrets->confirmation_key, next.confirmed_transcript_hash));
    ac->auth.confirmation_tag = *tag;
    TV_TRY(interim, schedule::interim_transcript_hash(*cs_, next.confirmed_transcript_hash, *tag));

    CommitOutput out{MLSMessage{}, std::nullopt};
    if (!adds.empty()) {
        TV_TRY(w, make_welcome(*cs_, next, work, *tag, own_leaf(), signature_priv_, *secrets, *path, adds,
                                   applied->added, config_.ratchet_tree_extension));
        out.welcome = std::move(*w);
    }
    // Protected last: a PrivateMessage takes the next key of this member's
    // handshake ratchet, which should only move for a commit that goes out.
    if (wire == WireFormat::private_message) {
        TV_TRY(prm, framing::protect_private(*cs_, *ac, *secret_tree_, secrets_.sender_data_secret,
                                                 {config_.padding_block}));
        out.commit = MLSMessage{ProtocolVersion::mls10, std::move(*prm)};
    } else {
        // Membership key and context are those of the current epoch, since receivers check the
        // message before they advance.
        TV_TRY(pm, framing::protect_public(*cs_, std::move(*ac), secrets_.membership_key, context_));
        out.commit = MLSMessage{ProtocolVersion::mls10, std::move(*pm)};
    }
    pending_.emplace(PendingCommit{std::move(next), std::move(work), std::move(keys), std::move(*secrets),
                                   std::move(*interim)});
    return out;
}

// With nothing pending this fails and changes nothing. retire_epoch runs first, while the members
// still describe the old epoch, and enter_epoch last, once the tree, keys and context are the new
// ones.
Status Group::merge_pending_commit() {
    if (!pending_) return fail(kNoPendingCommit);
    retire_epoch();
    tree_ = std::move(pending_->tree);
    keys_ = std::move(pending_->keys);
    context_ = std::move(pending_->context);
    interim_transcript_hash_ = std::move(pending_->interim_transcript_hash);
    // Moved to a local because the reset destroys the pending state before enter_epoch takes the
    // secrets.
    schedule::EpochSecrets secrets = std::move(pending_->secrets);
    pending_.reset();
    enter_epoch(std::move(secrets));
    return {};
}

// Sends a PrivateMessage whatever ciphertext_only says, as MLS does not allow application data in
// the clear. It uses the current epoch, so a pending commit has no effect until it is merged.
Result<MLSMessage> Group::protect_application(ByteView data, ByteView authenticated_data) {
    if (!active_) return fail(kGroupInactive);
    if (signature_priv_.empty()) return fail(kNoSigner);
    FramedContent fc;
    fc.group_id = context_.group_id;
    fc.epoch = context_.epoch;
    fc.sender = Sender{SenderType::member, own_leaf()};
    // Signed along with the content but sent unencrypted: PrivateMessage::encode writes it outside
    // the ciphertext.
    fc.authenticated_data = Bytes(authenticated_data.begin(), authenticated_data.end());
    fc.content = Bytes(data.begin(), data.end());
    TV_TRY(ac, framing::sign_content(*cs_, WireFormat::private_message, std::move(fc), signature_priv_, context_));
    TV_TRY(pm, framing::protect_private(*cs_, *ac, *secret_tree_, secrets_.sender_data_secret,
                                            {config_.padding_block}));
    return MLSMessage{ProtocolVersion::mls10, std::move(*pm)};
}

}  // namespace tv::mls::group
