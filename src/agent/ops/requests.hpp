/*
 * Ties each operation's name to a list of its request fields and to a handler that takes a Fields.
 * The lists in `shape` are constexpr runs of name and kind pairs; `using enum` sits inside that
 * namespace so that the bare kind names don't spill into `ops`. kOps at the end joins name, list
 * and handler in one row, so the lists and declarations have to come before it. A new operation
 * needs all three, and the size in the array's type must grow with it.
 */
#pragma once
// The request shape of every operation: its fields in the order their base64
// is decoded (the first bad one names the error), and its handler.
#include <array>

#include "agent/op_entry.hpp"

namespace tv::agent::ops {

namespace shape {
using enum FieldKind;

// device_id is plain text, so prev_state is the one field here that can fail as base64.
inline constexpr FieldShape kCreateIdentity[] = {{"device_id", Text}, {"prev_state", OptionalBase64}};
// Just signature_public_key and prev_state are base64; if both are bad, the error names
// signature_public_key.
inline constexpr FieldShape kGenerateKeyPackages[] = {
    {"device_id", Text}, {"signature_public_key", Base64}, {"ciphersuite", U16},
    {"count", U32},      {"last_resort", Bool},           {"prev_state", OptionalBase64}};
inline constexpr FieldShape kCreateGroup[] = {{"device_id", Text},
                                             {"signature_public_key", Base64},
                                             {"ciphersuite", U16},
                                             {"group_id", Base64},
                                             {"prev_state", OptionalBase64}};
// prev_state comes after the key packages, so a bad entry in key_packages is reported ahead of a
// bad state.
inline constexpr FieldShape kAddMembers[] = {{"signature_public_key", Base64},
                                            {"ciphersuite", U16},
                                            {"group_id", Base64},
                                            {"key_packages", Base64List},
                                            {"prev_state", OptionalBase64}};
// The device ids are text, not base64, so the field decoded after group_id is prev_state.
inline constexpr FieldShape kRemoveMembers[] = {{"signature_public_key", Base64},
                                               {"ciphersuite", U16},
                                               {"group_id", Base64},
                                               {"member_device_ids", TextList},
                                               {"prev_state", OptionalBase64}};
// prev_state is not last here, unlike in the other lists that have it: a bad state is named before
// a bad expected_signature_public_key.
inline constexpr FieldShape kJoinGroup[] = {
    {"welcome", Base64}, {"prev_state", OptionalBase64}, {"expected_signature_public_key", OptionalBase64}};
inline constexpr FieldShape kEncryptMessage[] = {{"signature_public_key", Base64},
                                                {"ciphersuite", U16},
                                                {"group_id", Base64},
                                                {"plaintext", Base64},
                                                {"prev_state", OptionalBase64}};
// Unlike kEncryptMessage, this asks for no signature_public_key or ciphersuite; the request names
// just the group.
inline constexpr FieldShape kProcessIncoming[] = {
    {"group_id", Base64}, {"message", Base64}, {"prev_state", OptionalBase64}};
// Has the same two fields as kHasGroup and kGroupEpoch, but in an array of its own, so a field
// added to one does not reach the others.
inline constexpr FieldShape kDeleteGroup[] = {{"group_id", Base64}, {"prev_state", OptionalBase64}};
inline constexpr FieldShape kHasGroup[] = {{"group_id", Base64}, {"prev_state", OptionalBase64}};
inline constexpr FieldShape kGroupEpoch[] = {{"group_id", Base64}, {"prev_state", OptionalBase64}};
// Takes no prev_state: the request itself carries both key lists, and local_keys is decoded first.
inline constexpr FieldShape kSafetyNumber[] = {{"local_keys", Base64List}, {"remote_keys", Base64List}};
// Text and a number only, so no base64 error can come from this request.
inline constexpr FieldShape kEncryptMediaFile[] = {
    {"input_path", Text}, {"output_path", Text}, {"chunk_size", U32}};
inline constexpr FieldShape kDecryptMediaFile[] = {{"input_path", Text}, {"output_path", Text}, {"key", Base64}};
// An empty span instead of an array, since standard C++ has no arrays of length zero.
inline constexpr std::span<const FieldShape> kVersion{};
}  // namespace shape

OpResult create_identity(Fields& f);
OpResult generate_key_packages(Fields& f);
OpResult create_group(Fields& f);
OpResult add_members(Fields& f);
OpResult remove_members(Fields& f);
OpResult join_group(Fields& f);
OpResult encrypt_message(Fields& f);
OpResult process_incoming(Fields& f);
OpResult delete_group(Fields& f);
OpResult has_group(Fields& f);
OpResult group_epoch(Fields& f);
OpResult safety_number(Fields& f);
OpResult encrypt_media_file(Fields& f);
OpResult decrypt_media_file(Fields& f);
OpResult version(Fields& f);

// Every operation the agent accepts, in the order `version` lists them.
inline constexpr std::array<OpEntry, 15> kOps = {{
    {"create_identity", shape::kCreateIdentity, create_identity},
    {"generate_key_packages", shape::kGenerateKeyPackages, generate_key_packages},
    {"create_group", shape::kCreateGroup, create_group},
    {"add_members", shape::kAddMembers, add_members},
    {"remove_members", shape::kRemoveMembers, remove_members},
    {"join_group", shape::kJoinGroup, join_group},
    {"encrypt_message", shape::kEncryptMessage, encrypt_message},
    {"process_incoming", shape::kProcessIncoming, process_incoming},
    {"delete_group", shape::kDeleteGroup, delete_group},
    {"has_group", shape::kHasGroup, has_group},
    {"group_epoch", shape::kGroupEpoch, group_epoch},
    {"safety_number", shape::kSafetyNumber, safety_number},
    {"encrypt_media_file", shape::kEncryptMediaFile, encrypt_media_file},
    {"decrypt_media_file", shape::kDecryptMediaFile, decrypt_media_file},
    {"version", shape::kVersion, version},
}};

}  // namespace tv::agent::ops
