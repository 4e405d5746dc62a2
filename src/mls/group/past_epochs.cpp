// Epochs the group has left. A member may keep the unconsumed secrets of a
// past epoch for a while (RFC 9420 §9.2), to read messages that were sent
// before a commit and arrive after it. Only application messages are read there: a
// proposal or commit of a past epoch can no longer change the group.
#include "mls/framing/content_auth.hpp"
#include "mls/framing/private_message.hpp"
#include "mls/group/group.hpp"

namespace tv::mls::group {

void Group::retire_epoch() {
    if (config_.max_past_epochs == 0 || !secret_tree_) {
        past_epochs_.clear();
        return;
    }
    std::vector<Bytes> signature_keys(tree_.n_leaves());
    for (tree::LeafIndex l = 0; l < tree_.n_leaves(); ++l) {
        if (tree_.leaf(l)) signature_keys[l] = tree_.leaf(l)->signature_key;
    }
    past_epochs_.push_back(PastEpoch{context_, std::move(signature_keys), std::move(secrets_.sender_data_secret),
                                     std::move(*secret_tree_)});
    secret_tree_.reset();
    while (past_epochs_.size() > config_.max_past_epochs) past_epochs_.pop_front();
}

Result<AuthenticatedContent> Group::open_past(const PrivateMessage& message) {
    PastEpoch* past = nullptr;
    for (PastEpoch& p : past_epochs_) {
        if (p.context.epoch == message.epoch) past = &p;
    }
    if (past == nullptr || message.content_type != ContentType::application) return fail(kWrongEpoch);
    TV_TRY(ac, framing::unprotect_private(*cs_, message, past->secret_tree, past->sender_data_secret));
    const Sender& s = ac->content.sender;
    if (s.sender_type != SenderType::member || s.index >= past->signature_keys.size() ||
        past->signature_keys[s.index].empty()) {
        return fail(kNotAMember);
    }
    TV_TRY_STATUS(framing::verify_content(*cs_, *ac, past->signature_keys[s.index], past->context));
    return ac;
}

}  // namespace tv::mls::group
