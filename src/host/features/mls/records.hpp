#pragma once
// Records the MLS methods give the page. Byte fields are standard base64
// texts; keys are lowerCamelCase.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::host::mls {

struct NativeIdentity {
    std::string credential, signature_public_key;
    std::int64_t ciphersuite = 0;
};
struct NativeStoredIdentity {
    std::string device_id, credential, signature_public_key;
    std::int64_t ciphersuite = 0;
};
struct NativeKeyPackage {
    std::string key_package_ref, key_package;
    bool is_last_resort = false;
};
struct NativeSafetyNumber {
    std::string digits, qr_payload;
};
struct NativeGroupCreate {
    std::string group_id;
};
struct NativeAddMembers {
    std::string commit, welcome;
    std::int64_t epoch = 0;
};
struct NativeRemoveMembers {
    std::string commit;
    std::int64_t epoch = 0;
    std::vector<std::string> removed_device_ids;
};
struct NativeJoinGroup {
    std::string group_id;
    std::int64_t epoch = 0;
    std::string leaf_signature_public_key;
};
struct NativeEncryptMessage {
    std::string ciphertext;
    std::int64_t epoch = 0;
};
struct NativeProcessIncoming {
    std::string kind;
    std::optional<std::string> plaintext;  // the key is left out when absent
    std::int64_t epoch = 0;
    std::string sender;  // the device id in the signer's credential
};

// One message of a batch: its result, or why it was not processed.
struct NativeIncomingItem {
    std::optional<std::string> error;
    NativeProcessIncoming result;  // when there is no error
};

nlohmann::json to_json(const NativeIdentity& r);
nlohmann::json to_json(const NativeStoredIdentity& r);
nlohmann::json to_json(const NativeKeyPackage& r);
nlohmann::json to_json(const NativeSafetyNumber& r);
nlohmann::json to_json(const NativeGroupCreate& r);
nlohmann::json to_json(const NativeAddMembers& r);
nlohmann::json to_json(const NativeRemoveMembers& r);
nlohmann::json to_json(const NativeJoinGroup& r);
nlohmann::json to_json(const NativeEncryptMessage& r);
nlohmann::json to_json(const NativeProcessIncoming& r);
// {"ok": true, and the result's keys} or {"ok": false, "error": text}
nlohmann::json to_json(const NativeIncomingItem& r);

}  // namespace tv::host::mls
