#pragma once
// The agent's wire records: what each operation's result holds, and how a
// reply's `result` object becomes one. Byte fields travel as standard base64;
// unknown keys are ignored; a missing or null key leaves its field at zero.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::mlsbridge {

struct VersionResult {
    std::string crate;
    std::int64_t protocol = 0;
    std::optional<std::vector<std::string>> ops;
};
struct IdentityResult {
    Bytes state, credential, signature_public_key;
    std::int64_t ciphersuite = 0;
};
struct KeyPackageOut {
    Bytes key_package_ref, key_package;
    bool is_last_resort = false;
};
struct KeyPackagesResult {
    Bytes state;
    std::vector<KeyPackageOut> key_packages;
};
struct CreateGroupResult {
    Bytes state, group_id;
};
struct AddMembersResult {
    Bytes state, commit, welcome;
    std::int64_t epoch = 0;
};
struct RemoveMembersResult {
    Bytes state, commit;
    std::int64_t epoch = 0;
    std::vector<std::string> removed_device_ids;
};
struct JoinResult {
    Bytes state, group_id;
    std::int64_t epoch = 0;
    Bytes leaf_signature_public_key;
};
struct EncryptResult {
    Bytes state, ciphertext;
    std::int64_t epoch = 0;
};
struct IncomingResult {
    Bytes state;
    std::string kind;
    std::optional<Bytes> plaintext;  // nullopt when the message carried no application data
    std::int64_t epoch = 0;
};
struct DeleteGroupResult {
    Bytes state;
};
struct HasGroupResult {
    bool has_group = false;
};
struct GroupEpochResult {
    std::int64_t epoch = 0;
};
struct SafetyNumberResult {
    std::string digits;
    Bytes qr_payload;
};
struct EncryptMediaFileResult {
    Bytes key;
    std::int64_t alg = 0, chunk_size = 0, plaintext_size = 0, ciphertext_size = 0;
};
struct DecryptMediaFileResult {
    std::int64_t plaintext_size = 0;
};

// Each fills its record from a reply's `result` (null gives the zero record).
Status decode(const nlohmann::json& j, VersionResult& out);
Status decode(const nlohmann::json& j, IdentityResult& out);
Status decode(const nlohmann::json& j, KeyPackagesResult& out);
Status decode(const nlohmann::json& j, CreateGroupResult& out);
Status decode(const nlohmann::json& j, AddMembersResult& out);
Status decode(const nlohmann::json& j, RemoveMembersResult& out);
Status decode(const nlohmann::json& j, JoinResult& out);
Status decode(const nlohmann::json& j, EncryptResult& out);
Status decode(const nlohmann::json& j, IncomingResult& out);
Status decode(const nlohmann::json& j, DeleteGroupResult& out);
Status decode(const nlohmann::json& j, HasGroupResult& out);
Status decode(const nlohmann::json& j, GroupEpochResult& out);
Status decode(const nlohmann::json& j, SafetyNumberResult& out);
Status decode(const nlohmann::json& j, EncryptMediaFileResult& out);
Status decode(const nlohmann::json& j, DecryptMediaFileResult& out);

// Request values: a byte array the host does not have is null, an empty one "".
nlohmann::ordered_json wire_bytes(ByteView b);
nlohmann::ordered_json wire_bytes(const std::optional<Bytes>& b);
nlohmann::ordered_json wire_bytes_list(const std::vector<Bytes>& list);

}  // namespace tv::host::mlsbridge
