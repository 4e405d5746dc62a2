// The page's MLS methods: each decodes its base64 arguments, then loads the
// account's state blob, runs one agent operation and saves the state that
// comes back, under the keystore's lock. Processing a message and joining
// from a Welcome use up keys, so their results are kept with the state and
// handed out again for the same input.
#include "common/base64.hpp"
#include "host/features/mls/kept_results.hpp"
#include "host/features/mls/mls_service.hpp"
#include "agent/wire/wipe.hpp"
#include "host/base/agent_runner/ops.hpp"

namespace tv::host::mls {
namespace {

namespace mb = agent_runner;

// The field name goes into the error so that the page can tell which argument was malformed.
Result<Bytes> decode_b64(std::string_view field, std::string_view text) {
    auto r = base64::decode_ignoring_newlines(text);
    if (!r) return fail(Error::prefixed("mls: field " + std::string(field) + ": invalid base64: ", r.error()));
    return r;
}

Result<std::vector<Bytes>> decode_b64_list(std::string_view field, const std::vector<std::string>& items) {
    std::vector<Bytes> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index is part of the reported name: a bad third item of key_packages is reported as
        // key_packages[2]. The first bad item fails the whole list.
        TV_TRY(b, decode_b64(std::string(field) + "[" + std::to_string(i) + "]", items[i]));
        out.push_back(std::move(*b));
    }
    return out;
}

std::string b64(ByteView b) { return base64::encode(b); }

}  // namespace

// Operations whose result carries a new state save it; queries (has group,
// group epoch) change nothing and save nothing.
template <class Run>
auto MlsService::with_state(const Target& t, const std::string& acct, std::string_view prefix, Run&& run,
                            std::string_view fault_op) -> decltype(run(std::optional<Bytes>{})) {
    using R = decltype(run(std::optional<Bytes>{}));
    // Load, run and save share one hold of the lock. If they were separate, two operations could
    // start from the same state and the later save would discard what the earlier one did.
    return t.store->with_lock([&](keystore::Store::Session& session) -> R {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto result = run(*prev);
        if (!result) return fail(Error::prefixed(prefix, result.error()));
        // Decided at compile time by whether the agent's result type has a state member, so a
        // query compiles without any save.
        if constexpr (requires { result->state; }) {
            if (!fault_op.empty()) fault_point(fault_op, "before_save");
            // When the save fails, the result is withheld too. The caller must not act on output,
            // such as a commit or ciphertext, whose matching state was not confirmed as stored.
            if (auto st = session.save_state(acct, result->state); !st) {
                return fail(Error::prefixed("mls: save keystore: ", st.error()));
            }
            if (!fault_op.empty()) fault_point(fault_op, "after_save");
        }
        return result;
    });
}

template <class Record, class Run, class MakeRecord>
Result<Record> MlsService::once(const Target& t, const std::string& acct, std::string_view prefix,
                                const keystore::JournalKey& key, Run&& run, MakeRecord&& make_record,
                                std::string_view fault_op) {
    // Like with_state, but it looks for a kept answer before running the agent. Failures are not
    // kept, so the same input runs again after an error.
    return t.store->with_lock([&](keystore::Store::Session& session) -> Result<Record> {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        // load_state has just cached this file's journal, so the lookup does not read the file
        // again.
        auto kept = session.recall(acct, key);
        if (!kept) return fail(Error::prefixed("mls: load keystore: ", kept.error()));
        if (*kept) {
            // A kept record that cannot be decoded is treated as absent, and the operation runs.
            if (auto record = decode_kept<Record>(**kept)) return *record;
        }
        auto result = run(*prev);
        if (!result) return fail(Error::prefixed(prefix, result.error()));
        Record record = make_record(*result);
        if (!fault_op.empty()) fault_point(fault_op, "before_save");
        // The record and the state that used up the keys go out in one write. If the process ends
        // before it, the old state still has the keys and the input can be run again; if it ends
        // after it, the next call finds the record.
        if (auto st = session.save_state(acct, result->state, key, encode_kept(record)); !st) {
            return fail(Error::prefixed("mls: save keystore: ", st.error()));
        }
        if (!fault_op.empty()) fault_point(fault_op, "after_save");
        return record;
    });
}

Result<NativeIdentity> MlsService::MlsCreateIdentity(const std::string& acct, const std::string& device_id) {
    TV_TRY(t, target(acct));
    // Filled inside the lambda, which returns only a Status. Its one successful return comes after
    // this is set, so the dereference at the end is valid.
    std::optional<NativeIdentity> identity;
    auto st = t->store->with_lock([&](keystore::Store::Session& session) -> Status {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        auto r = mb::create_identity(t->runtime, agent_.context(), device_id, *prev);
        if (!r) return fail(Error::prefixed("mls: create identity: ", r.error()));
        // The state is saved before the identity record, so a record on disk does not name an
        // identity whose state had yet to be written.
        if (auto s = session.save_state(acct, r->state); !s) return fail(Error::prefixed("mls: save keystore: ", s.error()));
        keystore::IdentityRecord record{device_id, b64(r->credential), b64(r->signature_public_key), r->ciphersuite};
        if (auto s = session.save_identity_record(acct, record); !s) {
            return fail(Error::prefixed("mls: save identity record: ", s.error()));
        }
        // The record already holds the base64 text, so the page gets exactly what a later
        // MlsGetStoredIdentity reads back.
        identity = NativeIdentity{record.credential, record.signature_public_key, record.ciphersuite};
        return {};
    });
    if (!st) return fail(st.error());
    return *identity;
}

Result<std::optional<NativeStoredIdentity>> MlsService::MlsGetStoredIdentity(const std::string& acct) {
    // Only the store is needed, so the identity can be read while the agent is unavailable.
    TV_TRY(store, store_for(acct));
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<std::optional<NativeStoredIdentity>> {
        auto rec = session.load_identity_record(acct);
        if (!rec) return fail(Error::prefixed("mls: load identity record: ", rec.error()));
        if (!*rec) return std::optional<NativeStoredIdentity>();
        const auto& r = **rec;
        return std::optional(NativeStoredIdentity{r.device_id, r.credential, r.signature_public_key, r.ciphersuite});
    });
}

Result<std::vector<NativeKeyPackage>> MlsService::MlsGenerateKeyPackages(const std::string& acct,
                                                                         const std::string& device_id,
                                                                         const std::string& signature_public_key,
                                                                         std::int64_t ciphersuite, std::int64_t count,
                                                                         bool last_resort) {
    TV_TRY(t, target(acct));
    // Arguments are decoded before with_state takes the lock, so malformed input fails without
    // reading the keystore or running the agent.
    TV_TRY(key, decode_b64("signature_public_key", signature_public_key));
    TV_TRY(r, with_state(*t, acct, "mls: generate key packages: ", [&](const mb::PrevState& prev) {
        return mb::generate_key_packages(t->runtime, agent_.context(), device_id, *key, ciphersuite, count,
                                         last_resort, prev);
    }));
    std::vector<NativeKeyPackage> out;
    out.reserve(r->key_packages.size());
    // Only the reference, the package and the last-resort flag go to the page; the new state stays
    // with the keystore.
    for (const auto& kp : r->key_packages) out.push_back({b64(kp.key_package_ref), b64(kp.key_package), kp.is_last_resort});
    return out;
}

Result<NativeSafetyNumber> MlsService::MlsSafetyNumber(const std::vector<std::string>& local_keys,
                                                       const std::vector<std::string>& remote_keys) {
    // The number depends only on the two key lists, so no account, store or lock is involved, and
    // it works before an instance has been chosen.
    auto runtime = agent_.runtime();
    if (!runtime) return fail("mls: sidecar unavailable: " + runtime.error().text());
    TV_TRY(local, decode_b64_list("local_keys", local_keys));
    TV_TRY(remote, decode_b64_list("remote_keys", remote_keys));
    auto r = mb::safety_number(*runtime, agent_.context(), *local, *remote);
    if (!r) return fail(Error::prefixed("mls: safety number: ", r.error()));
    return NativeSafetyNumber{r->digits, b64(r->qr_payload)};
}

Result<NativeGroupCreate> MlsService::MlsCreateGroup(const std::string& acct, const std::string& device_id,
                                                     const std::string& signature_public_key, std::int64_t ciphersuite,
                                                     const std::string& group_id) {
    TV_TRY(t, target(acct));
    TV_TRY(key, decode_b64("signature_public_key", signature_public_key));
    TV_TRY(group, decode_b64("group_id", group_id));
    TV_TRY(r, with_state(*t, acct, "mls: create group: ", [&](const mb::PrevState& prev) {
        return mb::create_group(t->runtime, agent_.context(), device_id, *key, ciphersuite, *group, prev);
    }));
    // The id comes from the agent's result, not from the argument.
    return NativeGroupCreate{b64(r->group_id)};
}

Result<NativeAddMembers> MlsService::MlsAddMembers(const std::string& acct, const std::string& signature_public_key,
                                                   std::int64_t ciphersuite, const std::string& group_id,
                                                   const std::vector<std::string>& key_packages) {
    TV_TRY(t, target(acct));
    TV_TRY(key, decode_b64("signature_public_key", signature_public_key));
    TV_TRY(group, decode_b64("group_id", group_id));
    TV_TRY(packages, decode_b64_list("key_packages", key_packages));
    // The commit and the Welcome belong to the state that with_state saves, so the page receives
    // them only after that save has succeeded.
    TV_TRY(r, with_state(*t, acct, "mls: add members: ", [&](const mb::PrevState& prev) {
        return mb::add_members(t->runtime, agent_.context(), *key, ciphersuite, *group, *packages, prev);
    }));
    return NativeAddMembers{b64(r->commit), b64(r->welcome), r->epoch};
}

Result<NativeRemoveMembers> MlsService::MlsRemoveMembers(const std::string& acct,
                                                         const std::string& signature_public_key,
                                                         std::int64_t ciphersuite, const std::string& group_id,
                                                         const std::vector<std::string>& member_device_ids) {
    TV_TRY(t, target(acct));
    TV_TRY(key, decode_b64("signature_public_key", signature_public_key));
    TV_TRY(group, decode_b64("group_id", group_id));
    // Device ids are passed on as plain text; unlike the key and the group id, they are not
    // base64.
    TV_TRY(r, with_state(*t, acct, "mls: remove members: ", [&](const mb::PrevState& prev) {
        return mb::remove_members(t->runtime, agent_.context(), *key, ciphersuite, *group, member_device_ids, prev);
    }));
    // These are the ids the agent reports as removed, which is why they are taken from the result
    // and not from the request.
    return NativeRemoveMembers{b64(r->commit), r->epoch, r->removed_device_ids};
}

Result<NativeJoinGroup> MlsService::MlsJoinGroup(const std::string& acct, const std::string& welcome,
                                                 const std::string& expected_signature_public_key) {
    TV_TRY(t, target(acct));
    TV_TRY(w, decode_b64("welcome", welcome));
    // An empty argument is not an error: the agent then gets empty bytes as the expected key.
    Bytes expected;
    if (!expected_signature_public_key.empty()) {
        TV_TRY(e, decode_b64("expected_signature_public_key", expected_signature_public_key));
        expected = std::move(*e);
    }
    // The journal key is made from the decoded Welcome, so line breaks in the base64 text do not
    // turn a repeat into a new input.
    TV_TRY(key, keystore::journal_key("join_group", {*w}));
    return once<NativeJoinGroup>(
        *t, acct, "mls: join group: ", *key,
        [&](const mb::PrevState& prev) { return mb::join_group(t->runtime, agent_.context(), prev, *w, expected); },
        [](const auto& r) { return NativeJoinGroup{b64(r.group_id), r.epoch, b64(r.leaf_signature_public_key)}; });
}

Result<bool> MlsService::MlsDeleteGroup(const std::string& acct, const std::string& group_id) {
    TV_TRY(t, target(acct));
    TV_TRY(group, decode_b64("group_id", group_id));
    // Deleting changes the state like any other operation, so true is returned only after the new
    // state has been saved.
    TV_TRY_STATUS(with_state(*t, acct, "mls: delete group: ", [&](const mb::PrevState& prev) {
        return mb::delete_group(t->runtime, agent_.context(), *group, prev);
    }));
    return true;
}

Result<bool> MlsService::MlsHasGroup(const std::string& acct, const std::string& group_id) {
    TV_TRY(t, target(acct));
    TV_TRY(group, decode_b64("group_id", group_id));
    // A query still takes the lock, so it sees the state from before or after a running operation,
    // not the middle of one.
    TV_TRY(r, with_state(*t, acct, "mls: has group: ", [&](const mb::PrevState& prev) {
        return mb::has_group(t->runtime, agent_.context(), *group, prev);
    }));
    return r->has_group;
}

Result<std::int64_t> MlsService::MlsGroupEpoch(const std::string& acct, const std::string& group_id) {
    TV_TRY(t, target(acct));
    TV_TRY(group, decode_b64("group_id", group_id));
    // The epoch is the one in the stored state; asking for it does not write the file.
    TV_TRY(r, with_state(*t, acct, "mls: group epoch: ", [&](const mb::PrevState& prev) {
        return mb::group_epoch(t->runtime, agent_.context(), *group, prev);
    }));
    return r->epoch;
}

Result<NativeEncryptMessage> MlsService::MlsEncryptMessage(const std::string& acct,
                                                           const std::string& signature_public_key,
                                                           std::int64_t ciphersuite, const std::string& group_id,
                                                           const std::string& plaintext) {
    TV_TRY(t, target(acct));
    TV_TRY(key, decode_b64("signature_public_key", signature_public_key));
    TV_TRY(group, decode_b64("group_id", group_id));
    // Encrypting advances the sender's key schedule, so the new state has to be stored before the
    // ciphertext leaves. Otherwise a restart could use the same message key for another text. The
    // result is not kept: encrypting the same text twice runs the agent twice.
    TV_TRY(r, with_state(*t, acct, "mls: encrypt message: ", [&](const mb::PrevState& prev) {
        // The plaintext is taken as the raw bytes of the string, while the ciphertext goes back as
        // base64.
        return mb::encrypt_message(t->runtime, agent_.context(), *key, ciphersuite, *group, as_bytes(plaintext), prev);
    }));
    return NativeEncryptMessage{b64(r->ciphertext), r->epoch};
}

Result<NativeProcessIncoming> MlsService::MlsProcessIncoming(const std::string& acct, const std::string& group_id,
                                                             const std::string& message) {
    TV_TRY(t, target(acct));
    TV_TRY(group, decode_b64("group_id", group_id));
    TV_TRY(msg, decode_b64("message", message));
    // The group id is part of the key, so the same message bytes under another group count as
    // another input. The label keeps these entries apart from those of join_group.
    TV_TRY(key, keystore::journal_key("process_incoming", {*group, *msg}));
    return once<NativeProcessIncoming>(
        *t, acct, "mls: process incoming: ", *key,
        [&](const mb::PrevState& prev) {
            return mb::process_incoming(t->runtime, agent_.context(), *group, *msg, prev);
        },
        [](const auto& r) {
            NativeProcessIncoming out{r.kind, std::nullopt, r.epoch, r.sender};
            // Only application messages carry text for the page; for other kinds plaintext stays
            // nullopt. An application result without plaintext also leaves it unset.
            if (r.kind == "application" && r.plaintext) out.plaintext = to_string(*r.plaintext);
            return out;
        },
        "process_incoming");
}

namespace {

// Two batches fit in the journal at once, so the results of the batch before
// are still there when this one is asked again after a crash.
constexpr std::size_t kMaxBatchMessages = keystore::kJournalMaxEntries / 2;
// Compared with the sum of the decoded messages, not with their longer base64 text.
constexpr std::size_t kMaxBatchBytes = keystore::kJournalMaxBytes / 2;

// Must map fields exactly as the lambda in MlsProcessIncoming does. Both kinds of call keep
// records under the same journal key, so either may hand out what the other stored.
NativeProcessIncoming page_record(const mb::IncomingBatchItem& r) {
    NativeProcessIncoming out{r.kind, std::nullopt, r.epoch, r.sender};
    if (r.kind == "application" && r.plaintext) out.plaintext = to_string(*r.plaintext);
    return out;
}

}  // namespace

Result<std::vector<NativeIncomingItem>> MlsService::MlsProcessIncomingBatch(const std::string& acct,
                                                                            const std::vector<std::string>& group_ids,
                                                                            const std::vector<std::string>& messages) {
    constexpr std::string_view kPrefix = "mls: process incoming batch: ";
    TV_TRY(t, target(acct));
    // Group ids and messages are paired by index, so lists of different length have no meaning.
    if (group_ids.size() != messages.size()) return fail(std::string(kPrefix) + "group ids and messages differ in length");
    if (messages.size() > kMaxBatchMessages)
        return fail(std::string(kPrefix) + "more than " + std::to_string(kMaxBatchMessages) + " messages");
    TV_TRY(groups, decode_b64_list("group_ids", group_ids));
    TV_TRY(msgs, decode_b64_list("messages", messages));
    std::size_t bytes = 0;
    for (const auto& m : *msgs) bytes += m.size();
    if (bytes > kMaxBatchBytes)
        return fail(std::string(kPrefix) + "messages larger than " + std::to_string(kMaxBatchBytes) + " bytes together");
    std::vector<keystore::JournalKey> keys;
    keys.reserve(msgs->size());
    for (std::size_t i = 0; i < msgs->size(); ++i) {
        // The key of the single call: a message gives one result whichever way it came.
        TV_TRY(key, keystore::journal_key("process_incoming", {(*groups)[i], (*msgs)[i]}));
        keys.push_back(*key);
    }

    using Items = std::vector<NativeIncomingItem>;
    return t->store->with_lock([&](keystore::Store::Session& session) -> Result<Items> {
        auto prev = session.load_state(acct);
        if (!prev) return fail(Error::prefixed("mls: load keystore: ", prev.error()));
        // One slot for each message in the order given, so the page can match answers to inputs by
        // index.
        Items out(msgs->size());
        // Each message is answered from the journal, by the agent, or (a
        // copy of one earlier in this batch) as that one.
        std::vector<std::size_t> run, same_as(msgs->size(), msgs->size());
        // same_as starts out as the message count, which means not a copy. Take messages A, B, A,
        // C where B is already in the journal: A puts 0 in run, B is answered at once, the second
        // A sets same_as[2] to 0, and C puts 3 in run. The agent then gets two messages, 0 and 3.
        for (std::size_t i = 0; i < msgs->size(); ++i) {
            auto kept = session.recall(acct, keys[i]);
            if (!kept) return fail(Error::prefixed("mls: load keystore: ", kept.error()));
            if (*kept) {
                // As in the single call, a record that does not decode sends the message to the
                // agent.
                if (auto record = decode_kept<NativeProcessIncoming>(**kept)) {
                    out[i].result = std::move(*record);
                    continue;
                }
            }
            // Searching run is enough: a copy of a message answered from the journal finds the
            // same journal entry itself. Without this check the agent would get the copy after the
            // first one had used up its key.
            for (std::size_t j : run) {
                if (keys[j] == keys[i]) same_as[i] = j;
            }
            if (same_as[i] == msgs->size()) run.push_back(i);
        }
        // When the journal answers everything, neither the agent nor the file is touched, so
        // repeating a finished batch changes nothing.
        if (!run.empty()) {
            std::vector<Bytes> run_groups, run_messages;
            run_groups.reserve(run.size());
            run_messages.reserve(run.size());
            // run holds rising indices, so the agent gets the messages in the page's order. That
            // matters because a commit can change the group for the messages after it.
            for (std::size_t i : run) {
                run_groups.push_back((*groups)[i]);
                run_messages.push_back((*msgs)[i]);
            }
            auto r = mb::process_incoming_batch(t->runtime, agent_.context(), run_groups, run_messages, *prev);
            if (!r) return fail(Error::prefixed(kPrefix, r.error()));
            // Results are matched by position, so a different count makes them impossible to
            // assign. Failing here leaves the stored state unchanged.
            if (r->results.size() != run.size())
                return fail(std::string(kPrefix) + "sealwright gave " + std::to_string(r->results.size()) +
                            " results for " + std::to_string(run.size()) + " messages");
            std::vector<keystore::Store::Session::Kept> kept;
            for (std::size_t j = 0; j < run.size(); ++j) {
                const auto& item = r->results[j];
                // run[j] turns the agent's position back into the page's. With run {0, 3}, result
                // 1 belongs in slot 3.
                auto& slot = out[run[j]];
                // One bad message fails its own slot, not the batch. Its error is not kept, so
                // asking again runs it again.
                if (!item.error.empty()) {
                    // The text the single call gives for the same failure.
                    slot.error = "mls: process incoming: sealwright: " + item.error;
                    continue;
                }
                slot.result = page_record(item);
                kept.push_back({keys[run[j]], encode_kept(slot.result)});
            }
            // Nothing taken, nothing changed: the stored state stays as it is.
            if (!kept.empty()) {
                fault_point("process_incoming_batch", "before_save");
                // One write stores the state together with all new results, so a crash leaves
                // either none of them or all of them on disk.
                if (auto st = session.save_state(acct, r->state, kept); !st) {
                    return fail(Error::prefixed("mls: save keystore: ", st.error()));
                }
                fault_point("process_incoming_batch", "after_save");
            }
            // The reply holds the new state and decrypted text, so it is wiped once it has been
            // saved. The slots in out have copies of their own.
            agent::wire::wipe(*r);
        }
        // Copies are filled last, when the agent's answers are in, and they take over an error as
        // well as a result. same_as points at a message in run, not at another copy, so one pass
        // is enough.
        for (std::size_t i = 0; i < msgs->size(); ++i) {
            if (same_as[i] != msgs->size()) out[i] = out[same_as[i]];
        }
        return out;
    });
}

Result<bool> MlsService::MlsClaimLegacyKeystore(const std::string& acct) {
    // Claiming only moves files, so it asks for the store and not for the agent.
    TV_TRY(store, store_for(acct));
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<bool> {
        auto outcome = session.claim_legacy(acct);
        // An error here can also mean that the keystore file moved and a later step failed,
        // because the moved flag is not passed on in that case. A plain false means there was
        // nothing to claim.
        if (!outcome.status) return fail(Error::prefixed("mls: claim legacy keystore: ", outcome.status.error()));
        return outcome.moved;
    });
}

Result<bool> MlsService::MlsDeleteKeystoreNamespace(const std::string& acct) {
    TV_TRY(store, store_for(acct));
    return (*store)->with_lock([&](keystore::Store::Session& session) -> Result<bool> {
        auto deleted = session.delete_namespace(acct);
        if (!deleted) return fail(Error::prefixed("mls: delete keystore namespace: ", deleted.error()));
        // False means that the account name cleans to nothing, so no files were touched. True does
        // not say that files existed.
        return *deleted;
    });
}

}  // namespace tv::host::mls
