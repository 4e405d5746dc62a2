/*
 * Encodes and decodes proposals and the pre-shared key identifiers they can carry. A proposal is a
 * 16-bit type followed by the body, with no length between them. On encoding, the type comes from
 * the variant's active alternative; on decoding, the type picks the alternative to read, and the
 * variant is replaced only once that body has decoded.
 */
#include "mls/messages/proposal.hpp"

namespace tv::mls {

void PreSharedKeyID::encode(codec::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(psktype));
    if (psktype == PskType::external) {
        w.opaque(psk_id);
    } else {
        w.u8(static_cast<std::uint8_t>(usage));
        w.opaque(psk_group_id);
        w.u64(psk_epoch);
    }
    // The nonce ends both layouts, so it is written once, outside the branches.
    w.opaque(psk_nonce);
}

bool PreSharedKeyID::decode(codec::Reader& r) {
    std::uint8_t type = 0;
    if (!r.u8(type)) return false;
    *this = PreSharedKeyID{};
    // The whole object was just reset, so the fields of the branch not taken hold their defaults
    // and old values cannot upset a later equality test.
    if (type == static_cast<std::uint8_t>(PskType::external)) {
        psktype = PskType::external;
        if (!r.opaque(psk_id)) return false;
    } else if (type == static_cast<std::uint8_t>(PskType::resumption)) {
        psktype = PskType::resumption;
        std::uint8_t u = 0;
        if (!r.u8(u)) return false;
        // The range check comes before the cast, so 0 and 4 are refused and usage holds only named
        // values.
        if (u < 1 || u > 3) return r.fail(Error("mls: unknown resumption psk usage " + std::to_string(u)));
        usage = static_cast<ResumptionPskUsage>(u);
        if (!r.opaque(psk_group_id) || !r.u64(psk_epoch)) return false;
    } else {
        return r.fail(Error("mls: unknown psk type " + std::to_string(type)));
    }
    return r.opaque(psk_nonce);
}

void ReInit::encode(codec::Writer& w) const {
    w.opaque(group_id);
    w.u16(static_cast<std::uint16_t>(version));
    w.u16(cipher_suite);
    encode_list(w, extensions);
}

bool ReInit::decode(codec::Reader& r) {
    return r.opaque(group_id) && decode_version(r, version) && r.u16(cipher_suite) &&
           decode_extension_list(r, extensions);
}

void Proposal::encode(codec::Writer& w) const {
    w.u16(proposal_type());
    std::visit([&](const auto& p) { p.encode(w); }, value);
}

namespace {
template <class T>
bool read_as(codec::Reader& r, Proposal& p) {
    T v;
    if (!v.decode(r)) return false;
    p.value = std::move(v);
    return true;
}
}  // namespace

bool Proposal::decode(codec::Reader& r) {
    ProposalType type = 0;
    if (!r.u16(type)) return false;
    switch (type) {
        case proposal_types::add: return read_as<Add>(r, *this);
        case proposal_types::update: return read_as<Update>(r, *this);
        case proposal_types::remove: return read_as<Remove>(r, *this);
        case proposal_types::psk: return read_as<PreSharedKey>(r, *this);
        case proposal_types::reinit: return read_as<ReInit>(r, *this);
        case proposal_types::external_init: return read_as<ExternalInit>(r, *this);
        case proposal_types::group_context_extensions: return read_as<GroupContextExtensions>(r, *this);
        default: return r.fail(Error("mls: proposal of unsupported type " + std::to_string(type)));
    }
}

}  // namespace tv::mls
