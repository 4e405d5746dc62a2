#pragma once
// Extension (RFC 9420 section 13.4) and the payloads of the extension types
// this library understands. Extensions of any other type (including GREASE
// values) are carried through unchanged.
#include <optional>

#include "mls/messages/credential.hpp"
#include "mls/messages/wire.hpp"

namespace tv::mls {

struct Extension {
    ExtensionType extension_type = 0;
    Bytes extension_data;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Extension&) const = default;
};

using ExtensionList = std::vector<Extension>;

// The first extension of `type`, or nullptr.
const Extension* find_extension(const ExtensionList& list, ExtensionType type);
// Decodes a list and rejects it when a type appears twice (section 13.4).
bool decode_extension_list(codec::Reader& r, ExtensionList& list);

// required_capabilities (section 11.1)
struct RequiredCapabilities {
    std::vector<ExtensionType> extension_types;
    std::vector<ProposalType> proposal_types;
    std::vector<CredentialType> credential_types;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const RequiredCapabilities&) const = default;
};

// external_senders (section 12.1.8.1): a vector of ExternalSender
struct ExternalSender {
    Bytes signature_key;
    Credential credential;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const ExternalSender&) const = default;
};

// external_pub (section 12.4.3.2)
struct ExternalPub {
    Bytes external_pub;

    void encode(codec::Writer& w) const { w.opaque(external_pub); }
    bool decode(codec::Reader& r) { return r.opaque(external_pub); }
    bool operator==(const ExternalPub&) const = default;
};

// Typed views of the extension payloads; each fails when the data is not
// exactly one well-formed value.
Result<RequiredCapabilities> required_capabilities_of(const Extension& ext);
Result<std::vector<ExternalSender>> external_senders_of(const Extension& ext);
Result<Bytes> application_id_of(const Extension& ext);  // opaque application_id<V>
Result<ExternalPub> external_pub_of(const Extension& ext);

Result<Extension> make_required_capabilities(const RequiredCapabilities& rc);
Result<Extension> make_external_senders(const std::vector<ExternalSender>& senders);
Result<Extension> make_application_id(ByteView id);
Extension make_last_resort();

}  // namespace tv::mls
