/*
 * Declares the proposal bodies and the variant that holds one of them. Each body has the same
 * encode and decode pair, which lets Proposal treat them alike through a visitor and a template.
 * The single-field bodies forward to their field inline, while ReInit and PreSharedKeyID are
 * implemented in the source file. A new body needs that pair, and equality, to fit into the
 * variant.
 */
#pragma once
// Proposals (RFC 9420 section 12.1) and PreSharedKeyID (section 8.4). A
// proposal of a type outside RFC 9420 has no length on the wire, so it
// cannot be skipped and fails to decode.
#include <variant>

#include "mls/messages/key_package.hpp"
#include "mls/messages/leaf_node.hpp"

namespace tv::mls {

enum class PskType : std::uint8_t { external = 1, resumption = 2 };
enum class ResumptionPskUsage : std::uint8_t { application = 1, reinit = 2, branch = 3 };

// psktype decides which fields go on the wire: psk_id for external, or usage, psk_group_id and
// psk_epoch for resumption. Equality compares all fields, so the unused ones should stay at their
// defaults.
struct PreSharedKeyID {
    PskType psktype = PskType::external;
    Bytes psk_id;  // external
    ResumptionPskUsage usage = ResumptionPskUsage::application;  // resumption
    Bytes psk_group_id;                                          // resumption
    std::uint64_t psk_epoch = 0;                                 // resumption
    Bytes psk_nonce;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const PreSharedKeyID&) const = default;
};

struct Add {
    KeyPackage key_package;
    void encode(codec::Writer& w) const { key_package.encode(w); }
    bool decode(codec::Reader& r) { return key_package.decode(r); }
    bool operator==(const Add&) const = default;
};

struct Update {
    LeafNode leaf_node;
    void encode(codec::Writer& w) const { leaf_node.encode(w); }
    bool decode(codec::Reader& r) { return leaf_node.decode(r); }
    bool operator==(const Update&) const = default;
};

struct Remove {
    std::uint32_t removed = 0;
    void encode(codec::Writer& w) const { w.u32(removed); }
    bool decode(codec::Reader& r) { return r.u32(removed); }
    bool operator==(const Remove&) const = default;
};

struct PreSharedKey {
    PreSharedKeyID psk;
    void encode(codec::Writer& w) const { psk.encode(w); }
    bool decode(codec::Reader& r) { return psk.decode(r); }
    bool operator==(const PreSharedKey&) const = default;
};

struct ReInit {
    Bytes group_id;
    ProtocolVersion version = ProtocolVersion::mls10;
    CipherSuiteId cipher_suite = 0;
    ExtensionList extensions;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const ReInit&) const = default;
};

struct ExternalInit {
    Bytes kem_output;
    void encode(codec::Writer& w) const { w.opaque(kem_output); }
    bool decode(codec::Reader& r) { return r.opaque(kem_output); }
    bool operator==(const ExternalInit&) const = default;
};

// A list naming one extension type twice fails to decode.
struct GroupContextExtensions {
    ExtensionList extensions;
    void encode(codec::Writer& w) const { encode_list(w, extensions); }
    bool decode(codec::Reader& r) { return decode_extension_list(r, extensions); }
    bool operator==(const GroupContextExtensions&) const = default;
};

struct Proposal {
    // The order here is the wire numbering: moving or inserting an alternative changes the type
    // written for those after it.
    std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions> value;

    // The index counts from 0 and the types from 1, so Remove at index 2 gives type 3.
    ProposalType proposal_type() const { return static_cast<ProposalType>(value.index() + 1); }

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Proposal&) const = default;
};

}  // namespace tv::mls
