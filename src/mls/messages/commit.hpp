/*
 * Data types for a commit: a list of entries, each an inline proposal or a reference to one, plus
 * an optional update path.
 */
#pragma once
// ProposalOrRef and Commit (RFC 9420 section 12.4).
#include <optional>
#include <variant>

#include "mls/messages/proposal.hpp"
#include "mls/messages/update_path.hpp"

namespace tv::mls {

// These numbers are the type byte on the wire.
enum class ProposalOrRefType : std::uint8_t { proposal = 1, reference = 2 };

struct ProposalOrRef {
    std::variant<Proposal, Bytes> value;  // the proposal, or its ProposalRef

    // Depends on the order of the variant's alternatives; swapping them would write the wrong type
    // byte.
    ProposalOrRefType type() const {
        return value.index() == 0 ? ProposalOrRefType::proposal : ProposalOrRefType::reference;
    }
    const Proposal* proposal() const { return std::get_if<Proposal>(&value); }
    const Bytes* reference() const { return std::get_if<Bytes>(&value); }

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const ProposalOrRef&) const = default;
};

struct Commit {
    std::vector<ProposalOrRef> proposals;
    std::optional<UpdatePath> path;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Commit&) const = default;
};

}  // namespace tv::mls
