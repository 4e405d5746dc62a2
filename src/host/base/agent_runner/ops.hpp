#pragma once
// One typed wrapper per agent operation: builds the request (keys in the
// order the agent expects, `op` first), runs it and decodes the result.
// Errors are those of call(), unchanged; callers add their own prefix.
// The MLS operations run under the runtime's time limit; the two media runs
// do not, as their time grows with the file.
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/base/agent_runner/runner.hpp"
#include "host/base/agent_runner/wire.hpp"

namespace tv::host::agent_runner {

// The account's stored blob: nullopt when none is stored (sent as null).
using PrevState = std::optional<Bytes>;

Result<VersionResult> version(const Runtime& rt, const Context& ctx);
Result<IdentityResult> create_identity(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       const PrevState& prev_state);
Result<KeyPackagesResult> generate_key_packages(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                                ByteView signature_public_key, std::int64_t ciphersuite,
                                                std::int64_t count, bool last_resort, const PrevState& prev_state);
Result<CreateGroupResult> create_group(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       ByteView signature_public_key, std::int64_t ciphersuite, ByteView group_id,
                                       const PrevState& prev_state);
Result<AddMembersResult> add_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                     std::int64_t ciphersuite, ByteView group_id,
                                     const std::vector<Bytes>& key_packages, const PrevState& prev_state);
Result<RemoveMembersResult> remove_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                           std::int64_t ciphersuite, ByteView group_id,
                                           const std::vector<std::string>& member_device_ids,
                                           const PrevState& prev_state);
// An empty expected key is left out of the request altogether.
Result<JoinResult> join_group(const Runtime& rt, const Context& ctx, const PrevState& prev_state, ByteView welcome,
                              ByteView expected_signature_public_key);
Result<EncryptResult> encrypt_message(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                      std::int64_t ciphersuite, ByteView group_id, ByteView plaintext,
                                      const PrevState& prev_state);
Result<IncomingResult> process_incoming(const Runtime& rt, const Context& ctx, ByteView group_id, ByteView message,
                                        const PrevState& prev_state);
// group_ids[i] is the group of messages[i]; one result per message.
Result<IncomingBatchResult> process_incoming_batch(const Runtime& rt, const Context& ctx,
                                                   const std::vector<Bytes>& group_ids,
                                                   const std::vector<Bytes>& messages, const PrevState& prev_state);
Result<DeleteGroupResult> delete_group(const Runtime& rt, const Context& ctx, ByteView group_id,
                                       const PrevState& prev_state);
Result<HasGroupResult> has_group(const Runtime& rt, const Context& ctx, ByteView group_id, const PrevState& prev_state);
Result<GroupEpochResult> group_epoch(const Runtime& rt, const Context& ctx, ByteView group_id,
                                     const PrevState& prev_state);
Result<SafetyNumberResult> safety_number(const Runtime& rt, const Context& ctx, const std::vector<Bytes>& local_keys,
                                         const std::vector<Bytes>& remote_keys);
// The host always asks for the agent's default chunk size (0).
Result<EncryptMediaFileResult> encrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path);
Result<DecryptMediaFileResult> decrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path, ByteView key);

}  // namespace tv::host::agent_runner
