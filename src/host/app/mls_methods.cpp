// The page's MLS methods. Each loads the account's state blob from the
// configured instance's keystore, runs one agent operation with it and saves
// the blob that comes back, all under the keystore's lock, so operations on
// one instance never interleave and a failed run leaves the stored state as
// it was.
#include <unistd.h>

#include <cstdlib>

#include "common/base64.hpp"
#include "host/app/app.hpp"
#include "host/mlsbridge/ops.hpp"

namespace tv::host {
namespace {

namespace mb = mlsbridge;

// The field name goes into the error so that the page can tell which of several base64 arguments
// was malformed. Line breaks inside the text are accepted.
Result<Bytes> decode_b64(std::string_view field, std::string_view text) {
    auto r = base64::decode_ignoring_newlines(text);
    if (!r) return fail(Error::prefixed("mls: field " + std::string(field) + ": invalid base64: ", r.error()));
    return r;
}

Result<std::vector<Bytes>> decode_b64_list(std::string_view field, const std::vector<std::string>& items) {
    std::vector<Bytes> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index becomes part of the field name, so a bad third item is reported as
        // "key_packages[2]". The first bad item ends the call and no partial list is returned.
        auto b = decode_b64(std::string(field) + "[" + std::to_string(i) + "]", items[i]);
        if (!b) return fail(b.error());
        out.push_back(std::move(*b));
    }
    return out;
}

std::string b64(ByteView b) { return base64::encode(b); }

// Fault injection for crash-consistency tests: exits at once, unwinding
// nothing, when TESSIVANE_MLS_CRASH names this operation and point.
void maybe_crash(std::string_view op, std::string_view point) {
    const char* v = std::getenv("TESSIVANE_MLS_CRASH");
    if (v == nullptr) return;
    const std::string_view value(v);
    // The expected form is operation, colon, point. For "process_incoming:before_save" the length
    // must be 16 + 1 + 11 = 28. Testing the length first keeps the index of the colon in range and
    // stops the prefix and suffix from overlapping.
    if (value.size() == op.size() + 1 + point.size() && value.starts_with(op) && value[op.size()] == ':' &&
        value.ends_with(point)) {
        ::_exit(1);
    }
}

// MlsProcessIncoming is the one caller that names an operation here; the others take the empty
// default and never consult the environment variable.
struct SaveHooks {
    std::string_view crash_op;  // empty: no crash points
};

// Load the blob, run the operation, save the state it returns (when `save`),
// all under the keystore's lock. `run` gets the previous state and gives the
// wire result, whose `state` is saved.
template <class Run>
auto with_state(keystore::Store& store, const std::string& acct, std::string_view prefix, bool save, Run&& run,
                SaveHooks hooks = {}) -> decltype(run(mb::PrevState{})) {
    using R = decltype(run(mb::PrevState{}));
    // The lock is held from the load to the save, including the whole agent run. If it were
    // released in between, two operations could start from the same blob, and the later save would
    // wipe out the earlier one's changes. A slow agent run therefore delays other work on the same
    // store.
    return store.with_lock([&](keystore::Store::Session& session) -> R {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto result = run(*prev);
        // Returning here skips the save, so an operation the agent refused does not touch the
        // stored blob. The prefix tells the page which operation failed.
        if (!result) return fail(Error::prefixed(prefix, result.error()));
        if (save) {
            // The two points bracket the save. Exiting at the first loses a state that was
            // computed but not stored; exiting at the second leaves the new state stored while the
            // page never receives the result.
            if (!hooks.crash_op.empty()) maybe_crash(hooks.crash_op, "before_save");
            // When the save fails the result is withheld, although the agent succeeded. Handing it
            // out would give the page a commit or ciphertext that the stored state knows nothing
            // about, and the next operation would start from the older state.
            if (auto st = session.save_state(acct, result->state); !st) {
                return fail(Error::prefixed("mls: save keystore: ", st.error()));
            }
            if (!hooks.crash_op.empty()) maybe_crash(hooks.crash_op, "after_save");
        }
        return result;
    });
}

}  // namespace

// Does its own locking instead of using with_state because two things are saved in one session:
// the agent's state and a readable identity record. Both are written under the same lock, so no
// other operation on this store sees one without the other while the call is running.
Result<NativeIdentity> App::MlsCreateIdentity(const std::string& acct, const std::string& device_id) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    // The locked function returns a plain Status, so the identity is carried out through this
    // variable. It is filled just before the successful return, which is why it can be
    // dereferenced once the status has been checked.
    auto identity = std::optional<NativeIdentity>();
    auto st = t->store->with_lock([&](keystore::Store::Session& session) -> Status {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto r = mb::create_identity(t->runtime, app_ctx_, device_id, *prev);
        if (!r) return fail(Error::prefixed("mls: create identity: ", r.error()));
        // The state is saved before the record, so a record is not written for an identity whose
        // state failed to save.
        if (auto s = session.save_state(acct, r->state); !s) return fail(Error::prefixed("mls: save keystore: ", s.error()));
        // The record holds the keys as base64 text, the form the page receives, so
        // MlsGetStoredIdentity can return them without encoding again.
        keystore::IdentityRecord record{device_id, b64(r->credential), b64(r->signature_public_key), r->ciphersuite};
        if (auto s = session.save_identity_record(acct, record); !s) {
            return fail(Error::prefixed("mls: save identity record: ", s.error()));
        }
        identity = NativeIdentity{record.credential, record.signature_public_key, record.ciphersuite};
        return {};
    });
    if (!st) return fail(st.error());
    return *identity;
}

// Needs the keystore but not the agent, so the stored identity can be read even when the agent is
// unavailable.
Result<std::optional<NativeStoredIdentity>> App::MlsGetStoredIdentity(const std::string& acct) {
    auto store = mls_store_for_host(acct);
    if (!store) return fail(store.error());
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<std::optional<NativeStoredIdentity>> {
        auto rec = session.load_identity_record(acct);
        if (!rec) return fail(Error::prefixed("mls: load identity record: ", rec.error()));
        // Having no record is a normal answer, not an error: the call succeeds with an empty
        // optional, which lets the page tell "no identity yet" from a failed read.
        if (!*rec) return std::optional<NativeStoredIdentity>();
        const auto& r = **rec;
        return std::optional(NativeStoredIdentity{r.device_id, r.credential, r.signature_public_key, r.ciphersuite});
    });
}

Result<std::vector<NativeKeyPackage>> App::MlsGenerateKeyPackages(const std::string& acct, const std::string& device_id,
                                                                  const std::string& signature_public_key,
                                                                  std::int64_t ciphersuite, std::int64_t count,
                                                                  bool last_resort) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    // Arguments are decoded before the keystore lock is taken, so malformed input is refused
    // without holding up other operations or starting the agent. The other methods that take
    // base64 follow the same order.
    auto spk = decode_b64("signature_public_key", signature_public_key);
    if (!spk) return fail(spk.error());
    // The new state has to be saved along with handing out the packages. In MLS, a Welcome made
    // for a key package can be opened only with the private keys generated with it.
    auto r = with_state(*t->store, acct, "mls: generate key packages: ", true, [&](const mb::PrevState& prev) {
        return mb::generate_key_packages(t->runtime, app_ctx_, device_id, *spk, ciphersuite, count, last_resort, prev);
    });
    if (!r) return fail(r.error());
    std::vector<NativeKeyPackage> out;
    out.reserve(r->key_packages.size());
    for (const auto& kp : r->key_packages) out.push_back({b64(kp.key_package_ref), b64(kp.key_package), kp.is_last_resort});
    return out;
}

// Works from the two key lists alone, with no account, stored state or lock. It checks the agent
// itself instead of calling mls_runtime, which would demand a configured instance.
Result<NativeSafetyNumber> App::MlsSafetyNumber(const std::vector<std::string>& local_keys,
                                                const std::vector<std::string>& remote_keys) {
    auto status = sidecar();
    if (!status || !status->available) {
        return fail("mls: sidecar unavailable: " + (status ? status->error : std::string()));
    }
    auto local = decode_b64_list("local_keys", local_keys);
    if (!local) return fail(local.error());
    auto remote = decode_b64_list("remote_keys", remote_keys);
    if (!remote) return fail(remote.error());
    auto r = mb::safety_number(mb::Runtime{status->path}, app_ctx_, *local, *remote);
    if (!r) return fail(Error::prefixed("mls: safety number: ", r.error()));
    return NativeSafetyNumber{r->digits, b64(r->qr_payload)};
}

Result<NativeGroupCreate> App::MlsCreateGroup(const std::string& acct, const std::string& device_id,
                                              const std::string& signature_public_key, std::int64_t ciphersuite,
                                              const std::string& group_id) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto spk = decode_b64("signature_public_key", signature_public_key);
    if (!spk) return fail(spk.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    auto r = with_state(*t->store, acct, "mls: create group: ", true, [&](const mb::PrevState& prev) {
        return mb::create_group(t->runtime, app_ctx_, device_id, *spk, ciphersuite, *gid, prev);
    });
    if (!r) return fail(r.error());
    // The id comes from the agent's answer, not from the argument, and is encoded again for the
    // page.
    return NativeGroupCreate{b64(r->group_id)};
}

// One call yields both MLS messages for the change: the commit is for the existing members and the
// welcome for the added ones. The state is stored before either reaches the page, so the page
// cannot send a change that was never recorded here.
Result<NativeAddMembers> App::MlsAddMembers(const std::string& acct, const std::string& signature_public_key,
                                            std::int64_t ciphersuite, const std::string& group_id,
                                            const std::vector<std::string>& key_packages) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto spk = decode_b64("signature_public_key", signature_public_key);
    if (!spk) return fail(spk.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    // One malformed key package refuses the whole call, so the group is never changed for just
    // part of the list.
    auto kps = decode_b64_list("key_packages", key_packages);
    if (!kps) return fail(kps.error());
    auto r = with_state(*t->store, acct, "mls: add members: ", true, [&](const mb::PrevState& prev) {
        return mb::add_members(t->runtime, app_ctx_, *spk, ciphersuite, *gid, *kps, prev);
    });
    if (!r) return fail(r.error());
    return NativeAddMembers{b64(r->commit), b64(r->welcome), r->epoch};
}

// The device ids are passed on as plain text, unlike the key and group id, which are base64. The
// ids returned are the ones the agent reports as removed, so the page should use those and not
// assume its own list.
Result<NativeRemoveMembers> App::MlsRemoveMembers(const std::string& acct, const std::string& signature_public_key,
                                                  std::int64_t ciphersuite, const std::string& group_id,
                                                  const std::vector<std::string>& member_device_ids) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto spk = decode_b64("signature_public_key", signature_public_key);
    if (!spk) return fail(spk.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    auto r = with_state(*t->store, acct, "mls: remove members: ", true, [&](const mb::PrevState& prev) {
        return mb::remove_members(t->runtime, app_ctx_, *spk, ciphersuite, *gid, member_device_ids, prev);
    });
    if (!r) return fail(r.error());
    return NativeRemoveMembers{b64(r->commit), r->epoch, r->removed_device_ids};
}

Result<NativeJoinGroup> App::MlsJoinGroup(const std::string& acct, const std::string& welcome,
                                          const std::string& expected_signature_public_key) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto w = decode_b64("welcome", welcome);
    if (!w) return fail(w.error());
    Bytes expected;
    // An empty argument means that no key is expected: it skips decoding and reaches join_group as
    // empty bytes. Any other value must be valid base64, or the call fails before the state is
    // loaded.
    if (!expected_signature_public_key.empty()) {
        auto e = decode_b64("expected_signature_public_key", expected_signature_public_key);
        if (!e) return fail(e.error());
        expected = std::move(*e);
    }
    auto r = with_state(*t->store, acct, "mls: join group: ", true, [&](const mb::PrevState& prev) {
        return mb::join_group(t->runtime, app_ctx_, prev, *w, expected);
    });
    if (!r) return fail(r.error());
    return NativeJoinGroup{b64(r->group_id), r->epoch, b64(r->leaf_signature_public_key)};
}

Result<bool> App::MlsDeleteGroup(const std::string& acct, const std::string& group_id) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    auto r = with_state(*t->store, acct, "mls: delete group: ", true, [&](const mb::PrevState& prev) {
        return mb::delete_group(t->runtime, app_ctx_, *gid, prev);
    });
    if (!r) return fail(r.error());
    // True says that the operation ran and the resulting state was saved; it does not say whether
    // the group was there beforehand. Failures come back as errors, so false is never returned.
    return true;
}

Result<bool> App::MlsHasGroup(const std::string& acct, const std::string& group_id) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    // A query, so nothing is saved. The lock is still taken, which keeps the state from being read
    // while another operation on this store is replacing it.
    auto r = t->store->with_lock([&](keystore::Store::Session& session) -> Result<bool> {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto res = mb::has_group(t->runtime, app_ctx_, *gid, *prev);
        if (!res) return fail(Error::prefixed("mls: has group: ", res.error()));
        return res->has_group;
    });
    return r;
}

Result<std::int64_t> App::MlsGroupEpoch(const std::string& acct, const std::string& group_id) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    // Reads under the lock and saves nothing, like MlsHasGroup.
    return t->store->with_lock([&](keystore::Store::Session& session) -> Result<std::int64_t> {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto res = mb::group_epoch(t->runtime, app_ctx_, *gid, *prev);
        if (!res) return fail(Error::prefixed("mls: group epoch: ", res.error()));
        return res->epoch;
    });
}

Result<NativeEncryptMessage> App::MlsEncryptMessage(const std::string& acct, const std::string& signature_public_key,
                                                    std::int64_t ciphersuite, const std::string& group_id,
                                                    const std::string& plaintext) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto spk = decode_b64("signature_public_key", signature_public_key);
    if (!spk) return fail(spk.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    // Encrypting changes the state even though the group stays the same: MLS uses each message key
    // once. Without the save, the next message would be encrypted from the old state and reuse a
    // key. The plaintext goes in as the string's own bytes, not as base64.
    auto r = with_state(*t->store, acct, "mls: encrypt message: ", true, [&](const mb::PrevState& prev) {
        return mb::encrypt_message(t->runtime, app_ctx_, *spk, ciphersuite, *gid, as_bytes(plaintext), prev);
    });
    if (!r) return fail(r.error());
    return NativeEncryptMessage{b64(r->ciphertext), r->epoch};
}

Result<NativeProcessIncoming> App::MlsProcessIncoming(const std::string& acct, const std::string& group_id,
                                                      const std::string& message) {
    auto t = mls_runtime(acct);
    if (!t) return fail(t.error());
    auto gid = decode_b64("group_id", group_id);
    if (!gid) return fail(gid.error());
    auto msg = decode_b64("message", message);
    if (!msg) return fail(msg.error());
    // Decrypting uses up message keys and a commit moves the group on, so the state is saved for
    // incoming messages too. If the save fails, the page gets an error and no plaintext.
    auto r = with_state(
        *t->store, acct, "mls: process incoming: ", true,
        [&](const mb::PrevState& prev) { return mb::process_incoming(t->runtime, app_ctx_, *gid, *msg, prev); },
        SaveHooks{"process_incoming"});
    if (!r) return fail(r.error());
    NativeProcessIncoming out{r->kind, std::nullopt, r->epoch};
    // Text is passed on for application messages alone; for other kinds the field stays empty and
    // the page goes by kind and epoch. The bytes become a string directly, the reverse of what
    // MlsEncryptMessage does.
    if (r->kind == "application" && r->plaintext) out.plaintext = to_string(*r->plaintext);
    return out;
}

Result<bool> App::MlsClaimLegacyKeystore(const std::string& acct) {
    auto store = mls_store_for_host(acct);
    if (!store) return fail(store.error());
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<bool> {
        // The outcome carries a status and a flag. The status is checked first, so false reaches
        // the page as "nothing was moved" and not as a failure. No agent is needed.
        auto outcome = session.claim_legacy(acct);
        if (!outcome.status) return fail(Error::prefixed("mls: claim legacy keystore: ", outcome.status.error()));
        return outcome.moved;
    });
}

// Needs the configured instance but not the agent, so an account's keystore data can be deleted
// while the agent is unavailable. The keystore's own yes or no is returned as it is, separate from
// an error.
Result<bool> App::MlsDeleteKeystoreNamespace(const std::string& acct) {
    auto store = mls_store_for_host(acct);
    if (!store) return fail(store.error());
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<bool> {
        auto deleted = session.delete_namespace(acct);
        if (!deleted) return fail(Error::prefixed("mls: delete keystore namespace: ", deleted.error()));
        return *deleted;
    });
}

}  // namespace tv::host
