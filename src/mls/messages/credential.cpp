/*
 * Writes and reads a credential as a 16-bit type followed by a body whose layout that type
 * selects, so the type must come first in both directions.
 */
#include "mls/messages/credential.hpp"

namespace tv::mls {

void Credential::encode(codec::Writer& w) const {
    w.u16(credential_type);
    if (credential_type == credential_types::x509) {
        w.vector([&](codec::Writer& in) {
            for (const auto& cert : certificates) in.opaque(cert);
        });
    } else {
        w.opaque(identity);
    }
}

bool Credential::decode(codec::Reader& r) {
    if (!r.u16(credential_type)) return false;
    // Both bodies are emptied first, so decoding into a used object cannot keep the other type's
    // data or append to old certificates.
    identity.clear();
    certificates.clear();
    switch (credential_type) {
        case credential_types::basic:
            return r.opaque(identity);
        case credential_types::x509:
            return r.vector_each([&](codec::Reader& in) {
                Bytes cert;
                if (!in.opaque(cert)) return false;
                certificates.push_back(std::move(cert));
                return true;
            });
        default:
            return r.fail(Error("mls: credential of unsupported type " + std::to_string(credential_type)));
    }
}

}  // namespace tv::mls
