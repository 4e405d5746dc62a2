#pragma once
// A group's records in storage. Every record of a group is keyed by the group
// id, whose identifier is {"value":{"vec":[id bytes as decimal numbers]}},
// under its own label ("GroupState", "GroupContext", "Tree",
// "InterimTranscriptHash", "ConfirmationTag", "MlsGroupJoinConfig",
// "OwnLeafNodeIndex", "EpochSecrets", "MessageSecrets", "EpochKeyPairs",
// "ResumptionPsk"). A saved group loads back with the same meaning:
// same epoch, tree, secrets, ratchet positions, private path keys and
// configuration. The signing key is not part of a group's records; callers
// that send (commit, protect_application) give it with Group::set_signer.
#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"
#include "mls/storage.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kGroupRecordUnreadable{"mls: stored group record is unreadable"};

// {"value":{"vec":[1,2]}} for the group id bytes 1, 2.
std::string group_identifier_json(ByteView group_id);

// Writes (replaces) every record of the group. Each value is a JSON string
// holding the standard base64 of the record's binary body; the layout of the
// bodies is in group_state_codec.hpp. Neither the signing key, nor a pending
// commit, nor proposals received but not committed are kept.
Status save_group(Storage& storage, const Group& group);

// The group with this id: std::nullopt when none is stored; an error (with
// kGroupRecordUnreadable in its chain) when its records are missing or do not
// parse.
Result<std::optional<Group>> load_group(const Storage& storage, ByteView group_id);

// Removes every record of the group; removing an absent group is not an error.
void delete_group(Storage& storage, ByteView group_id);

}  // namespace tv::mls::group
