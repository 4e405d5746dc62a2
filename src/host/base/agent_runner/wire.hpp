#pragma once
// The agent's wire records as the host sees them. Each record and its keys
// are described once, in agent/wire/records.hpp, which the agent uses too;
// here they are read from a reply's `result`: byte fields as standard
// base64, unknown keys ignored, a missing or null key leaving its field at
// zero.
#include <nlohmann/json.hpp>

#include "agent/wire/records.hpp"
#include "agent/wire/result_reader.hpp"
#include "common/error.hpp"

namespace tv::host::agent_runner {

using agent::wire::AddMembersResult;
using agent::wire::CreateGroupResult;
using agent::wire::DecryptMediaFileResult;
using agent::wire::DeleteGroupResult;
using agent::wire::EncryptMediaFileResult;
using agent::wire::EncryptResult;
using agent::wire::GroupEpochResult;
using agent::wire::HasGroupResult;
using agent::wire::IdentityResult;
using agent::wire::IncomingBatchItem;
using agent::wire::IncomingBatchResult;
using agent::wire::IncomingResult;
using agent::wire::JoinResult;
using agent::wire::KeyPackageOut;
using agent::wire::KeyPackagesResult;
using agent::wire::RemoveMembersResult;
using agent::wire::SafetyNumberResult;
using agent::wire::VersionResult;

// Fills a result record from a reply's `result` (null gives the zero record).
template <class R>
Status decode(const nlohmann::json& j, R& out) {
    return agent::wire::read_result(j, out);
}

}  // namespace tv::host::agent_runner
