// Handling the handshake and application messages of the current epoch
// (RFC 9420 §6, §12.4.2).
#include <algorithm>
#include <ctime>
#include <optional>

#include "mls/crypto/mls_crypto.hpp"
#include "mls/framing/content_auth.hpp"
#include "mls/framing/private_message.hpp"
#include "mls/framing/public_message.hpp"
#include "mls/group/group.hpp"
#include "mls/schedule/transcript_hash.hpp"
#include "mls/tree/tree_hash.hpp"

namespace tv::mls::group {
namespace {

// Whether a key of the path already sits in some node of the tree: a path
// must bring fresh keys only (RFC 9420 §12.4.2).
bool reuses_tree_key(const tree::RatchetTree& t, const UpdatePath& path) {
    auto used = [&](const Bytes& key) {
        for (tree::NodeIndex n = 0; n < t.width(); ++n) {
            if (t.blank(n)) continue;
            const ByteView k = t.encryption_key(n);
            if (std::equal(k.begin(), k.end(), key.begin(), key.end())) return true;
        }
        return false;
    };
    if (used(path.leaf_node.encryption_key)) return true;
    return std::any_of(path.nodes.begin(), path.nodes.end(), [&](const auto& node) { return used(node.encryption_key); });
}

}  // namespace

void Group::enter_epoch(schedule::EpochSecrets secrets) {
    secrets_ = std::move(secrets);
    secret_tree_.emplace(*cs_, secrets_.encryption_secret, tree_.n_leaves(), config_.ratchet_limits);
    // The secret tree now holds the encryption secret and deletes it as it
    // derives; a copy kept here would undo that. The joiner and welcome
    // secrets served only to enter the epoch.
    secrets_.encryption_secret.clear();
    secrets_.joiner_secret.clear();
    secrets_.welcome_secret.clear();
    resumption_psks_[context_.epoch] = Secret(secrets_.resumption_psk.view());
    while (resumption_psks_.size() > config_.resumption_epochs) resumption_psks_.erase(resumption_psks_.begin());
    cache_.clear();
    pending_.reset();  // a commit of ours that another one overtook is void
}

Result<AuthenticatedContent> Group::open(const MLSMessage& message) {
    AuthenticatedContent ac;
    if (const auto* pm = std::get_if<PublicMessage>(&message.message)) {
        // Handshake messages in the clear would show the group's membership
        // changes to whoever carries them; such a group takes none.
        if (config_.ciphertext_only) return fail(kPublicMessageRefused);
        if (pm->content.group_id != context_.group_id) return fail(kWrongGroup);
        if (pm->content.epoch != context_.epoch) return fail(kWrongEpoch);
        // External senders and new members are not handled by a member yet.
        if (pm->content.sender.sender_type != SenderType::member) return fail(kUnsupportedMessage);
        TV_TRY(opened, framing::unprotect_public(*cs_, *pm, secrets_.membership_key, context_));
        ac = std::move(*opened);
    } else if (const auto* prm = std::get_if<PrivateMessage>(&message.message)) {
        if (prm->group_id != context_.group_id) return fail(kWrongGroup);
        if (prm->epoch != context_.epoch) return open_past(*prm);
        TV_TRY(opened, framing::unprotect_private(*cs_, *prm, *secret_tree_, secrets_.sender_data_secret));
        ac = std::move(*opened);
    } else {
        return fail(kUnsupportedMessage);
    }
    const Sender& s = ac.content.sender;
    if (s.sender_type != SenderType::member || s.index >= tree_.n_leaves() || !tree_.leaf(s.index)) {
        return fail(kNotAMember);
    }
    TV_TRY_STATUS(framing::verify_content(*cs_, ac, tree_.leaf(s.index)->signature_key, context_));
    return ac;
}

Result<ProcessedMessage> Group::process(const MLSMessage& message, std::span<const ExternalPsk> psks) {
    if (!active_) return fail(kGroupInactive);
    TV_TRY(ac, open(message));
    ProcessedMessage out;
    out.content_type = ac->content.content_type();
    out.sender = ac->content.sender;
    // open() checked that the sender is a member whose leaf signed this.
    out.sender_credential = tree_.leaf(out.sender.index)->credential;
    switch (out.content_type) {
        case ContentType::application:
            out.application_data = std::get<Bytes>(ac->content.content);
            return out;
        case ContentType::proposal: {
            TV_TRY(encoded, encode_to_bytes(*ac));
            TV_TRY(ref, crypto::make_proposal_ref(*cs_, *encoded));
            cache_.add(std::move(*ref), {std::get<Proposal>(ac->content.content), out.sender});
            return out;
        }
        case ContentType::commit: {
            TV_TRY(committed, handle_commit(*ac, psks));
            committed->sender_credential = std::move(out.sender_credential);
            return committed;
        }
    }
    return fail(kUnsupportedMessage);
}

Result<ProcessedMessage> Group::handle_commit(const AuthenticatedContent& ac, std::span<const ExternalPsk> psks) {
    const Commit& commit = std::get<Commit>(ac.content.content);
    const Sender& committer = ac.content.sender;
    ProcessedMessage out;
    out.content_type = ContentType::commit;
    out.sender = committer;
    // This member's own commit was applied when it was merged; nothing in it
    // is encrypted to its author.
    if (committer.index == own_leaf()) return fail(kOwnCommit);

    // Everything below works on copies until the confirmation tag checks out.
    TV_TRY(proposals, resolve_proposals(commit, committer, cache_));
    tree::RatchetTree work = tree_;
    TV_TRY(applied, apply_proposals(*cs_, work, context_.group_id, *proposals, committer.index,
                                        static_cast<std::uint64_t>(std::time(nullptr))));
    if (std::find(applied->removed.begin(), applied->removed.end(), own_leaf()) != applied->removed.end()) {
        // No path secret is encrypted to a removed member: it can follow no
        // further, and drops what it held.
        active_ = false;
        cache_.clear();
        secret_tree_.reset();
        past_epochs_.clear();
        resumption_psks_.clear();
        keys_ = tree::PathPrivateKeys(own_leaf());
        signature_priv_.clear();
        out.removed = true;
        return out;
    }
    if (applied->path_required && !commit.path) return fail(kPathMissing);

    GroupContext next = context_;
    next.epoch = context_.epoch + 1;
    if (applied->extensions) next.extensions = *applied->extensions;

    tree::PathPrivateKeys keys = keys_.clone();
    Secret commit_secret;  // empty: the all-zero value of a commit without path
    std::optional<Bytes> tree_hash_with_path;
    if (commit.path) {
        const LeafNode& old_leaf = *work.leaf(committer.index);
        if (commit.path->leaf_node.encryption_key == old_leaf.encryption_key) return fail(tree::kPathKeyMismatch);
        if (reuses_tree_key(work, *commit.path)) return fail(tree::kPathKeyMismatch);
        auto provisional = [&](ByteView tree_hash) -> Result<Bytes> {
            GroupContext p = next;
            p.tree_hash = Bytes(tree_hash.begin(), tree_hash.end());
            return encode_to_bytes(p);
        };
        TV_TRY(path, tree::apply_update_path(*cs_, work, keys, committer.index, *commit.path,
                                                 context_.group_id, applied->added, provisional));
        commit_secret = std::move(path->commit_secret);
        tree_hash_with_path = std::move(path->tree_hash);
    }
    keys.prune(work);

    TV_TRY(psk_secret, psk_secret_for(*cs_, applied->psks, psks, context_.group_id, resumption_psks_));
    TV_TRY(input, framing::confirmed_transcript_input(ac));
    TV_TRY(confirmed, schedule::confirmed_transcript_hash(*cs_, interim_transcript_hash_, *input));
    if (tree_hash_with_path) {
        next.tree_hash = std::move(*tree_hash_with_path);
    } else {
        TV_TRY(tree_hash, tree::root_tree_hash(*cs_, work));
        next.tree_hash = std::move(*tree_hash);
    }
    next.confirmed_transcript_hash = std::move(*confirmed);
    TV_TRY(encoded, encode_to_bytes(next));
    TV_TRY(secrets, schedule::derive_epoch(*cs_, secrets_.init_secret, commit_secret, *psk_secret, *encoded));
    if (!schedule::verify_confirmation_tag(*cs_, secrets->confirmation_key, next.confirmed_transcript_hash,
                                           ac.auth.confirmation_tag)) {
        return fail(kBadConfirmationTag);
    }
    TV_TRY(interim,
               schedule::interim_transcript_hash(*cs_, next.confirmed_transcript_hash, ac.auth.confirmation_tag));

    retire_epoch();
    tree_ = std::move(work);
    keys_ = std::move(keys);
    context_ = std::move(next);
    interim_transcript_hash_ = std::move(*interim);
    enter_epoch(std::move(*secrets));
    out.new_epoch = true;
    return out;
}

}  // namespace tv::mls::group
