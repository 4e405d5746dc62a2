// Adds members from their key packages in one commit and returns the Welcome.
#include <vector>

#include "agent/errors.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "agent/state.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::agent::ops {

Result<AddMembersResult> add_members(AddMembersRequest<>& request) {
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), Preamble::sending(request)));
    const auto& cs = *mls::crypto::cipher_suite(kCiphersuite);
    const std::uint64_t now = now_seconds();
    std::vector<mls::KeyPackage> adds;
    adds.reserve(request.key_packages.size());
    for (const Bytes& item : request.key_packages) {
        auto kp = mls::decode_from_bytes<mls::KeyPackage>(item);
        if (!kp) return fail(kMalformedMessage);
        if (auto valid = kp->validate(cs, now); !valid)
            return fail(mls_error("validate key package: ", std::move(valid.error())));
        adds.push_back(std::move(*kp));
    }
    // A commit that adds nobody would only rotate keys; that is not what
    // the caller asked for.
    if (adds.empty()) return fail(mls_error("add members: mls: no key packages to add"));

    TV_TRY(out, session.commit(adds, {}, "add members: "));
    if (!out->welcome) return fail(mls_error("serialize welcome: mls: the commit made no welcome"));
    AddMembersResult result;
    TV_TRY(commit, encode_message(out->commit, "serialize commit: "));
    TV_TRY(welcome, encode_message(*out->welcome, "serialize welcome: "));
    result.commit = std::move(*commit);
    result.welcome = std::move(*welcome);
    result.epoch = static_cast<std::int64_t>(session.group().epoch());
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
