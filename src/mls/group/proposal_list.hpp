#pragma once
// The proposals a commit covers (RFC 9420 §12.2, §12.3): resolving
// references against the proposals received this epoch, checking the list,
// and applying it to the tree and group context extensions in the order the
// RFC fixes (extensions, updates, removes, adds).
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/commit.hpp"
#include "mls/messages/content.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kUnknownProposalRef{"mls: commit names a proposal that was not received"};
inline constexpr Sentinel kInvalidProposalList{"mls: commit carries an invalid proposal list"};
inline constexpr Sentinel kUnsupportedProposal{"mls: commit carries a proposal this client does not support"};

// A proposal together with who proposed it.
struct SenderProposal {
    Proposal proposal;
    Sender sender;
};

// Proposals received this epoch, found by their ProposalRef.
class ProposalCache {
public:
    void add(Bytes ref, SenderProposal p) { entries_.push_back({std::move(ref), std::move(p)}); }
    const SenderProposal* find(ByteView ref) const;
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Bytes ref;
        SenderProposal p;
    };
    std::vector<Entry> entries_;
};

// The commit's proposals in list order, references replaced by the cached
// proposals; inline proposals get the committer as sender.
Result<std::vector<SenderProposal>> resolve_proposals(const Commit& commit, const Sender& committer,
                                                      const ProposalCache& cache);

struct AppliedProposals {
    std::vector<tree::LeafIndex> added;      // leaves the Adds took, in order
    std::vector<tree::LeafIndex> removed;    // in order
    std::vector<PreSharedKeyID> psks;        // in list order
    std::optional<ExtensionList> extensions; // new group context extensions
    bool path_required = false;
};

// Checks the list for a member committer and applies it to `t` (which the
// caller discards if this fails). `now` is seconds since the epoch, for
// the lifetime of added key packages.
Result<AppliedProposals> apply_proposals(const crypto::CipherSuite& cs, tree::RatchetTree& t, ByteView group_id,
                                         std::span<const SenderProposal> proposals, tree::LeafIndex committer,
                                         std::uint64_t now);

}  // namespace tv::mls::group
