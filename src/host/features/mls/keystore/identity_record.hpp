#pragma once
// The small record that lets the page learn the device's identity without
// running the agent. Stored as compact JSON with its members in a fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::host::keystore {

struct IdentityRecord {
    std::string device_id;             // "deviceId"
    std::string credential;            // "credential", standard base64
    std::string signature_public_key;  // "signaturePublicKey", standard base64
    std::int64_t ciphersuite = 0;      // "ciphersuite"

    bool operator==(const IdentityRecord&) const = default;
};

std::string encode_identity_record(const IdentityRecord& record);
// nullopt for anything that is not a usable record: not JSON, members of the
// wrong type, or an empty deviceId, credential or signaturePublicKey.
// Unknown members are ignored.
std::optional<IdentityRecord> decode_identity_record(std::string_view text);

}  // namespace tv::host::keystore
