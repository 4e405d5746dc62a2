/*
 * Writes and reads commits and their entries in MLS wire form, with each decoder taking fields in
 * the order its encoder writes them.
 */
#include "mls/messages/commit.hpp"

namespace tv::mls {

void ProposalOrRef::encode(codec::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(type()));
    if (const auto* p = proposal())
        p->encode(w);
    else
        w.opaque(*reference());
}

// Decodes into a local first, so value changes only once the whole entry has been read. A type
// byte other than 1 or 2 fails the reader.
bool ProposalOrRef::decode(codec::Reader& r) {
    std::uint8_t type = 0;
    if (!r.u8(type)) return false;
    if (type == static_cast<std::uint8_t>(ProposalOrRefType::proposal)) {
        Proposal p;
        if (!p.decode(r)) return false;
        value = std::move(p);
        return true;
    }
    if (type == static_cast<std::uint8_t>(ProposalOrRefType::reference)) {
        Bytes ref;
        if (!r.opaque(ref)) return false;
        value = std::move(ref);
        return true;
    }
    return r.fail(Error("mls: unknown proposal-or-ref type " + std::to_string(type)));
}

void Commit::encode(codec::Writer& w) const {
    encode_list(w, proposals);
    w.optional(path, [](codec::Writer& o, const UpdatePath& p) { p.encode(o); });
}

// If the path fails to decode, proposals may already hold the new list.
bool Commit::decode(codec::Reader& r) {
    return decode_list(r, proposals) &&
           r.optional(path, [](codec::Reader& o, UpdatePath& p) { return p.decode(o); });
}

}  // namespace tv::mls
