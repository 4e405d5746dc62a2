#pragma once
// Credential (RFC 9420 section 5.3): basic (an identity) or X.509 (a chain of
// DER certificates). Other credential types carry no length on the wire, so
// they cannot be skipped and fail to decode.
#include "mls/messages/wire.hpp"

namespace tv::mls {

struct Credential {
    CredentialType credential_type = credential_types::basic;
    Bytes identity;                  // basic
    std::vector<Bytes> certificates;  // x509

    static Credential basic(Bytes identity) { return Credential{credential_types::basic, std::move(identity), {}}; }

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Credential&) const = default;
};

}  // namespace tv::mls
