// Creates a group with this device as its only member.
#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

Result<CreateGroupResult> create_group(CreateGroupRequest<>& request) {
    Session session;
    // The session has to be open before the signer and keystore below can be used.
    TV_TRY_STATUS(session.open(std::move(request.prev_state), Preamble::signing(request)));
    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    // The new group goes into the session's keystore, so the save() further down must come after
    // this call for the returned state to hold it.
    auto group = mls::group::create_stored_group(cs, session.keystore(), request.group_id,
                                                 member_identity(request.device_id, session.signer()),
                                                 leaf_lifetime(now_seconds()), agent_group_config());
    // Returns before save(), so a failed creation hands back no new state.
    if (!group) return fail(mls_error("create group: ", std::move(group.error())));
    CreateGroupResult result;
    result.group_id = group->context().group_id;
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
