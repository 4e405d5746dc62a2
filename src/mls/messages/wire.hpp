#pragma once
// Shared pieces of the MLS message objects (RFC 9420): the registry types,
// and helpers to encode/decode whole objects and vectors of objects.
//
// Every object is a plain struct with
//     void encode(codec::Writer& w) const;
//     bool decode(codec::Reader& r);   // false on failure, cause in r.status()
// Decoding rejects enum values the object cannot carry; extensible registries
// (extension, proposal and credential types, cipher suites) are kept as
// integers so that unknown values survive a decode/encode round trip where
// the wire format allows it.
#include <cstdint>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/codec/errors.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace tv::mls {

using CipherSuiteId = std::uint16_t;
using ExtensionType = std::uint16_t;
using ProposalType = std::uint16_t;
using CredentialType = std::uint16_t;

enum class ProtocolVersion : std::uint16_t { mls10 = 1 };

enum class WireFormat : std::uint16_t {
    public_message = 1,
    private_message = 2,
    welcome = 3,
    group_info = 4,
    key_package = 5,
};

enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };

namespace proposal_types {
inline constexpr ProposalType add = 1;
inline constexpr ProposalType update = 2;
inline constexpr ProposalType remove = 3;
inline constexpr ProposalType psk = 4;
inline constexpr ProposalType reinit = 5;
inline constexpr ProposalType external_init = 6;
inline constexpr ProposalType group_context_extensions = 7;
}  // namespace proposal_types

namespace credential_types {
inline constexpr CredentialType basic = 1;
inline constexpr CredentialType x509 = 2;
}  // namespace credential_types

namespace extension_types {
inline constexpr ExtensionType application_id = 1;
inline constexpr ExtensionType ratchet_tree = 2;
inline constexpr ExtensionType required_capabilities = 3;
inline constexpr ExtensionType external_pub = 4;
inline constexpr ExtensionType external_senders = 5;
inline constexpr ExtensionType last_resort = 0x000A;
}  // namespace extension_types

// Reads a ProtocolVersion; only mls10 is accepted.
bool decode_version(codec::Reader& r, ProtocolVersion& v);

template <class T>
void encode_list(codec::Writer& w, const std::vector<T>& items) {
    w.vector([&](codec::Writer& in) {
        for (const auto& item : items) item.encode(in);
    });
}

template <class T>
bool decode_list(codec::Reader& r, std::vector<T>& items) {
    items.clear();
    return r.vector_each([&](codec::Reader& in) {
        T item{};
        if (!item.decode(in)) return false;
        items.push_back(std::move(item));
        return true;
    });
}

// uint16 vectors (type lists in Capabilities and RequiredCapabilities).
void encode_u16_list(codec::Writer& w, const std::vector<std::uint16_t>& items);
bool decode_u16_list(codec::Reader& r, std::vector<std::uint16_t>& items);

template <class T>
Result<Bytes> encode_to_bytes(const T& value) {
    codec::Writer w;
    value.encode(w);
    return std::move(w).finish();
}

// Decodes one object that must use all of `in`.
template <class T>
Result<T> decode_from_bytes(ByteView in) {
    codec::Reader r(in);
    T value{};
    value.decode(r);
    TV_TRY_STATUS(r.finish());
    return value;
}

}  // namespace tv::mls
