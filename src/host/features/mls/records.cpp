/*
 * Turns the MLS result records into the JSON objects the page receives, one overload per record
 * type. Each is a plain field-to-key mapping except the last two: a processed message may lack a
 * key, and a batch item builds on that object.
 */
#include "host/features/mls/records.hpp"

namespace tv::host::mls {

using nlohmann::json;

json to_json(const NativeIdentity& r) {
    return {{"credential", r.credential}, {"signaturePublicKey", r.signature_public_key}, {"ciphersuite", r.ciphersuite}};
}
json to_json(const NativeStoredIdentity& r) {
    return {{"deviceId", r.device_id},
            {"credential", r.credential},
            {"signaturePublicKey", r.signature_public_key},
            {"ciphersuite", r.ciphersuite}};
}
json to_json(const NativeKeyPackage& r) {
    return {{"keyPackageRef", r.key_package_ref}, {"keyPackage", r.key_package}, {"isLastResort", r.is_last_resort}};
}
json to_json(const NativeSafetyNumber& r) { return {{"digits", r.digits}, {"qrPayload", r.qr_payload}}; }
json to_json(const NativeGroupCreate& r) { return {{"groupId", r.group_id}}; }
json to_json(const NativeAddMembers& r) {
    return {{"commit", r.commit}, {"welcome", r.welcome}, {"epoch", r.epoch}};
}
json to_json(const NativeRemoveMembers& r) {
    return {{"commit", r.commit}, {"epoch", r.epoch}, {"removedDeviceIds", json(r.removed_device_ids)}};
}
json to_json(const NativeJoinGroup& r) {
    return {{"groupId", r.group_id}, {"epoch", r.epoch}, {"leafSignaturePublicKey", r.leaf_signature_public_key}};
}
json to_json(const NativeEncryptMessage& r) { return {{"ciphertext", r.ciphertext}, {"epoch", r.epoch}}; }
// An absent plaintext adds no key at all, not a null, while a present but empty one still gives
// "plaintext": "".
json to_json(const NativeProcessIncoming& r) {
    json j = {{"kind", r.kind}, {"epoch", r.epoch}, {"sender", r.sender}};
    if (r.plaintext) j["plaintext"] = *r.plaintext;
    return j;
}

// An error wins: the result is then ignored and only two keys go out. Otherwise "ok" joins the
// result's own keys at the same level, as in {"kind", "epoch", "sender", "ok"}.
json to_json(const NativeIncomingItem& r) {
    if (r.error) return {{"ok", false}, {"error", *r.error}};
    json j = to_json(r.result);
    j["ok"] = true;
    return j;
}

}  // namespace tv::host::mls
