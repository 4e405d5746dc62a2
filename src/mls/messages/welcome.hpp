#pragma once
// GroupSecrets, EncryptedGroupSecrets and Welcome (RFC 9420 section 12.4.3.1).
#include <optional>

#include "mls/messages/proposal.hpp"
#include "mls/messages/update_path.hpp"

namespace tv::mls {

struct GroupSecrets {
    Bytes joiner_secret;
    std::optional<Bytes> path_secret;  // optional<PathSecret>
    std::vector<PreSharedKeyID> psks;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const GroupSecrets&) const = default;
    // Overwrites the secrets (call before the object goes away).
    void wipe();
};

struct EncryptedGroupSecrets {
    Bytes new_member;  // KeyPackageRef
    HPKECiphertext encrypted_group_secrets;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
    CipherSuiteId cipher_suite = 0;
    std::vector<EncryptedGroupSecrets> secrets;
    Bytes encrypted_group_info;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Welcome&) const = default;

    // The entry addressed to the key package with reference `ref`.
    const EncryptedGroupSecrets* find(ByteView ref) const;
};

}  // namespace tv::mls
