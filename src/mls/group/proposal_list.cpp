/*
 * Turns the proposal list of a commit into changes on a ratchet tree. resolve_proposals first
 * pairs each entry with its sender, looking references up in the ProposalCache. apply_proposals
 * then sorts the result by type, rejects lists that break the rules and edits the tree in place.
 * Errors come back as results, and a late failure leaves earlier edits in the tree.
 */
#include "mls/group/proposal_list.hpp"

#include <algorithm>

namespace tv::mls::group {

// Scans linearly and returns the first entry whose ref has the same length and bytes, or null. The
// pointer aims into entries_, so a later add or clear can leave it dangling; resolve_proposals
// copies the proposal out at once.
const SenderProposal* ProposalCache::find(ByteView ref) const {
    for (const auto& e : entries_) {
        if (std::equal(e.ref.begin(), e.ref.end(), ref.begin(), ref.end())) return &e.p;
    }
    return nullptr;
}

// One unknown reference or inline Update fails the whole call. A cached proposal keeps the sender
// it was stored with, which apply_proposals needs to tell whose leaf an Update replaces.
Result<std::vector<SenderProposal>> resolve_proposals(const Commit& commit, const Sender& committer,
                                                      const ProposalCache& cache) {
    std::vector<SenderProposal> out;
    out.reserve(commit.proposals.size());
    for (const auto& por : commit.proposals) {
        if (const Proposal* p = por.proposal()) {
            // Updates may only arrive by reference (RFC 9420 §12.4).
            if (std::holds_alternative<Update>(p->value)) return fail(kInvalidProposalList);
            out.push_back({*p, committer});
            continue;
        }
        const SenderProposal* cached = cache.find(*por.reference());
        if (cached == nullptr) return fail(kUnknownProposalRef);
        out.push_back(*cached);
    }
    return out;
}

namespace {

bool contains(const std::vector<tree::LeafIndex>& v, tree::LeafIndex l) {
    return std::find(v.begin(), v.end(), l) != v.end();
}

// A key package may join only if it is valid on its own, fits the group's
// suite and does not repeat a member's signature or encryption key.
Status check_add(const crypto::CipherSuite& cs, const tree::RatchetTree& t, const KeyPackage& kp, std::uint64_t now) {
    if (kp.cipher_suite != cs.id()) return fail(kInvalidProposalList);
    TV_TRY_STATUS(kp.validate(cs, now));
    // The scan sees the tree as it stands now. apply_proposals calls this after the updates, the
    // removes and the earlier adds, so two adds in one commit that share a key collide on the
    // second.
    for (tree::LeafIndex l = 0; l < t.n_leaves(); ++l) {
        const auto& leaf = t.leaf(l);
        if (!leaf) continue;
        if (leaf->signature_key == kp.leaf_node.signature_key || leaf->encryption_key == kp.leaf_node.encryption_key) {
            return fail(kInvalidProposalList);
        }
    }
    return {};
}

}  // namespace

Result<AppliedProposals> apply_proposals(const crypto::CipherSuite& cs, tree::RatchetTree& t, ByteView group_id,
                                         std::span<const SenderProposal> proposals, tree::LeafIndex committer,
                                         std::uint64_t now) {
    AppliedProposals out;
    // A list holding just Add and PreSharedKey entries leaves this false; an empty one needs a
    // path.
    out.path_required = proposals.empty();
    // Three lists let the loops below run in a fixed order whatever the commit's order. With [Add,
    // Remove 3], leaf 3 is removed before the Add is checked and placed.
    std::vector<const SenderProposal*> updates;
    std::vector<const SenderProposal*> removes;
    std::vector<const SenderProposal*> adds;
    std::vector<tree::LeafIndex> touched;  // leaves updated or removed
    for (const auto& sp : proposals) {
        switch (sp.proposal.proposal_type()) {
            case proposal_types::add:
                adds.push_back(&sp);
                break;
            case proposal_types::update:
                // The sender index is used as a leaf index below, which makes sense only for a
                // member. The committer renews its own leaf through the path instead.
                if (sp.sender.sender_type != SenderType::member || sp.sender.index == committer) {
                    return fail(kInvalidProposalList);
                }
                updates.push_back(&sp);
                out.path_required = true;
                break;
            case proposal_types::remove:
                removes.push_back(&sp);
                out.path_required = true;
                break;
            case proposal_types::psk: {
                const auto& id = std::get<PreSharedKey>(sp.proposal.value).psk;
                if (std::find(out.psks.begin(), out.psks.end(), id) != out.psks.end()) {
                    return fail(kInvalidProposalList);
                }
                out.psks.push_back(id);
                break;
            }
            case proposal_types::group_context_extensions:
                // A second entry fails even if it equals the first.
                if (out.extensions) return fail(kInvalidProposalList);
                out.extensions = std::get<GroupContextExtensions>(sp.proposal.value).extensions;
                out.path_required = true;
                break;
            case proposal_types::external_init:
                // Only an external committer may carry one.
                return fail(kInvalidProposalList);
            default:
                return fail(kUnsupportedProposal);
        }
    }

    for (const SenderProposal* sp : updates) {
        const tree::LeafIndex l = sp->sender.index;
        // The range test has to come before t.leaf(l). A second Update from the same leaf is
        // caught through touched.
        if (contains(touched, l) || l >= t.n_leaves() || !t.leaf(l)) return fail(kInvalidProposalList);
        const LeafNode& leaf = std::get<Update>(sp->proposal.value).leaf_node;
        if (leaf.leaf_node_source != LeafNodeSource::update || !leaf.verify(cs, group_id, l)) {
            return fail(kInvalidProposalList);
        }
        // An Update must bring a new encryption key. Compare before t.update, while the old leaf
        // is still there.
        if (leaf.encryption_key == t.leaf(l)->encryption_key) return fail(kInvalidProposalList);
        touched.push_back(l);
        TV_TRY_STATUS(t.update(l, leaf));
    }
    for (const SenderProposal* sp : removes) {
        const tree::LeafIndex l = std::get<Remove>(sp->proposal.value).removed;
        // Updated leaves are in touched already, so an Update and a Remove for leaf 2 in one
        // commit fail, as do two Removes of it.
        if (l == committer || contains(touched, l) || l >= t.n_leaves() || !t.leaf(l)) {
            return fail(kInvalidProposalList);
        }
        touched.push_back(l);
        out.removed.push_back(l);
        TV_TRY_STATUS(t.remove(l));
    }
    for (const SenderProposal* sp : adds) {
        const KeyPackage& kp = std::get<Add>(sp->proposal.value).key_package;
        TV_TRY_STATUS(check_add(cs, t, kp, now));
        // The tree picks the leaf, so added[i] belongs to the i-th Add; make_welcome relies on
        // that pairing.
        out.added.push_back(t.add(kp.leaf_node));
    }
    return out;
}

}  // namespace tv::mls::group
