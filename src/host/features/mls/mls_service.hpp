#pragma once
// The configured instance and the page's MLS methods. One instance is one
// keystore folder (for MLS state) and one base URL (for media). Each MLS
// method loads the account's state blob from that keystore, runs one agent
// operation with it and saves the blob that comes back, all under the
// keystore's lock, so operations on one instance never interleave and a
// failed run leaves the stored state as it was. A keystore folder has one
// Store (one lock) for the life of the service: switching to another
// instance and back finds the same lock, and with it any run still going.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "host/features/mls/records.hpp"
#include "host/base/agent_runner/agent_link.hpp"

namespace tv::host::mls {

// Called at the named points of an operation (op "process_incoming" or
// "process_incoming_batch", point "before_save" or "after_save") so
// crash-consistency tests can end the process there; production runs leave
// it empty.
using FaultPoint = std::function<void(std::string_view op, std::string_view point)>;

class MlsService {
public:
    explicit MlsService(const agent_runner::AgentLink& agent) : agent_(agent) {}
    MlsService(const MlsService&) = delete;
    MlsService& operator=(const MlsService&) = delete;

    // Start-up sets the fault points once, before the page can call.
    void set_fault_point(FaultPoint hook);

    Status ConfigureInstance(const std::string& base_url);
    Status MlsSetInstanceHost(const std::string& host);

    Result<NativeIdentity> MlsCreateIdentity(const std::string& acct, const std::string& device_id);
    Result<std::optional<NativeStoredIdentity>> MlsGetStoredIdentity(const std::string& acct);
    Result<std::vector<NativeKeyPackage>> MlsGenerateKeyPackages(const std::string& acct, const std::string& device_id,
                                                                 const std::string& signature_public_key,
                                                                 std::int64_t ciphersuite, std::int64_t count,
                                                                 bool last_resort);
    Result<NativeSafetyNumber> MlsSafetyNumber(const std::vector<std::string>& local_keys,
                                               const std::vector<std::string>& remote_keys);
    Result<NativeGroupCreate> MlsCreateGroup(const std::string& acct, const std::string& device_id,
                                             const std::string& signature_public_key, std::int64_t ciphersuite,
                                             const std::string& group_id);
    Result<NativeAddMembers> MlsAddMembers(const std::string& acct, const std::string& signature_public_key,
                                           std::int64_t ciphersuite, const std::string& group_id,
                                           const std::vector<std::string>& key_packages);
    Result<NativeRemoveMembers> MlsRemoveMembers(const std::string& acct, const std::string& signature_public_key,
                                                 std::int64_t ciphersuite, const std::string& group_id,
                                                 const std::vector<std::string>& member_device_ids);
    Result<NativeJoinGroup> MlsJoinGroup(const std::string& acct, const std::string& welcome,
                                         const std::string& expected_signature_public_key);
    Result<bool> MlsDeleteGroup(const std::string& acct, const std::string& group_id);
    Result<bool> MlsHasGroup(const std::string& acct, const std::string& group_id);
    Result<std::int64_t> MlsGroupEpoch(const std::string& acct, const std::string& group_id);
    Result<NativeEncryptMessage> MlsEncryptMessage(const std::string& acct, const std::string& signature_public_key,
                                                   std::int64_t ciphersuite, const std::string& group_id,
                                                   const std::string& plaintext);
    Result<NativeProcessIncoming> MlsProcessIncoming(const std::string& acct, const std::string& group_id,
                                                     const std::string& message);
    // Messages of the account's groups, in order (group_ids[i] is the group
    // of messages[i]), in one agent run and one save: one item per message,
    // each what MlsProcessIncoming would give for it alone, or its error. A
    // message seen before (alone or in a batch) gives its first result.
    Result<std::vector<NativeIncomingItem>> MlsProcessIncomingBatch(const std::string& acct,
                                                                    const std::vector<std::string>& group_ids,
                                                                    const std::vector<std::string>& messages);
    Result<bool> MlsClaimLegacyKeystore(const std::string& acct);
    Result<bool> MlsDeleteKeystoreNamespace(const std::string& acct);

    // For the media pipeline: the configured instance base URL, or
    // "media: instance not configured".
    Result<std::string> media_base() const;

private:
    // What one agent-backed call works on: the configured keystore and a
    // runtime of the probed agent.
    struct Target {
        std::shared_ptr<keystore::Store> store;
        agent_runner::Runtime runtime;
    };
    Result<std::shared_ptr<keystore::Store>> store_for(const std::string& acct) const;
    Result<Target> target(const std::string& acct) const;
    Status open_instance(const std::string& host, const std::string* base_url);
    void fault_point(std::string_view op, std::string_view point) const;

    // Load, run, save, under the keystore's lock.
    template <class Run>
    auto with_state(const Target& t, const std::string& acct, std::string_view prefix, Run&& run,
                    std::string_view fault_op = {}) -> decltype(run(std::optional<Bytes>{}));
    // The same for an operation that cannot run twice on one input: the
    // page record is kept under `key` in the same write as the new state,
    // and the same input again gives that record without running the agent.
    template <class Record, class Run, class MakeRecord>
    Result<Record> once(const Target& t, const std::string& acct, std::string_view prefix,
                        const keystore::JournalKey& key, Run&& run, MakeRecord&& make_record,
                        std::string_view fault_op = {});

    const agent_runner::AgentLink& agent_;
    std::atomic<std::shared_ptr<const FaultPoint>> fault_point_;

    mutable std::mutex mu_;  // guards the fields below; never held while taking a keystore lock
    std::string host_;
    std::shared_ptr<keystore::Store> store_;
    std::string media_base_url_;
    // Every keystore opened so far, by folder: two host texts that name one
    // folder ("host:1" and "host_1") share it too.
    std::map<std::filesystem::path, std::shared_ptr<keystore::Store>> stores_;
};

}  // namespace tv::host::mls
