#pragma once
// Every operation the agent accepts, as a handler from its decoded request
// record to its result record (agent/wire/records.hpp). The dispatch table
// that reaches them is in table.hpp.
#include <cstdint>

#include "agent/wire/records.hpp"
#include "common/error.hpp"

namespace tv::agent::ops {

using namespace tv::agent::wire;

Result<IdentityResult> create_identity(CreateIdentityRequest<>& request);
Result<KeyPackagesResult> generate_key_packages(GenerateKeyPackagesRequest<>& request);
// The same with the leaves' lifetime counted from `now` (seconds since 1970)
// instead of the clock.
Result<KeyPackagesResult> generate_key_packages_at(GenerateKeyPackagesRequest<>& request, std::uint64_t now);
Result<CreateGroupResult> create_group(CreateGroupRequest<>& request);
Result<AddMembersResult> add_members(AddMembersRequest<>& request);
Result<RemoveMembersResult> remove_members(RemoveMembersRequest<>& request);
Result<JoinResult> join_group(JoinGroupRequest<>& request);
Result<EncryptResult> encrypt_message(EncryptMessageRequest<>& request);
Result<IncomingResult> process_incoming(ProcessIncomingRequest<>& request);
Result<IncomingBatchResult> process_incoming_batch(ProcessIncomingBatchRequest<>& request);
Result<DeleteGroupResult> delete_group(DeleteGroupRequest<>& request);
Result<HasGroupResult> has_group(HasGroupRequest<>& request);
Result<GroupEpochResult> group_epoch(GroupEpochRequest<>& request);
Result<SafetyNumberResult> safety_number(SafetyNumberRequest<>& request);
Result<EncryptMediaFileResult> encrypt_media_file(EncryptMediaFileRequest<>& request);
Result<DecryptMediaFileResult> decrypt_media_file(DecryptMediaFileRequest<>& request);
Result<VersionResult> version(VersionRequest& request);

}  // namespace tv::agent::ops
