#pragma once
// The MLS keystore of one instance host: <config>/Tessivane/<host>/ with, per
// account namespace, the agent's state blob (keystore-<ns>.bin, sealed at
// rest) and the identity record (identity-<ns>.json).
//
// Every file operation lives on Store::Session, which exists only while the
// store's lock is held: a load, the agent run and the save of its result must
// be one step, and the type system keeps callers from forgetting the lock.
// The lock is not re-entrant; asking for it again on the thread that holds it
// fails instead of deadlocking.
//
// Claiming the older layout moves two files. A process that ends between the
// two moves leaves a marker behind, and the next session of the folder
// finishes that claim before anything else looks at the files, so the
// identity record never stays apart from its keystore file.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/features/mls/keystore/seal_key.hpp"
#include "host/features/mls/keystore/identity_record.hpp"
#include "host/features/mls/keystore/journal.hpp"

namespace tv::host::keystore {

inline constexpr Sentinel kLockHeld{"keystore: lock already held by this thread"};

// ClaimLegacy can fail after it has moved the keystore file (while moving the
// identity file), so it reports both.
struct ClaimOutcome {
    bool moved = false;
    Status status;
};

class Store {
public:
    // Opens (creating, 0700) the folder of `host` in the user's config folder.
    static Result<std::unique_ptr<Store>> open(std::string_view host);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    class Session;
    // Blocks until the lock is free. Fails with kLockHeld when this thread
    // already holds it, or with the error of finishing an interrupted claim
    // (the marker is gone then, so the next lock does not fail again).
    Result<Session> lock();

    // Runs f(Session&) under the lock. f returns a Result/Status.
    template <class F>
    std::invoke_result_t<F, Session&> with_lock(F&& f);

    const std::filesystem::path& folder() const { return dir_; }

private:
    explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::mutex mu_;
    std::atomic<std::thread::id> owner_{};
    const std::filesystem::path dir_;
};

class Store::Session {
public:
    Session(Session&& other) noexcept
        : store_(std::exchange(other.store_, nullptr)),
          journal_(std::move(other.journal_)),
          seal_key_(std::move(other.seal_key_)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session& operator=(Session&&) = delete;
    ~Session();

    // The blob: nullopt when the namespace has no keystore file, empty bytes
    // for an empty file; unsealed files of earlier releases are returned as
    // they are. The journal of results kept with it (journal.hpp) stays in
    // the session for recall() and the next save.
    Result<std::optional<Bytes>> load_state(std::string_view ns);
    // Seals the blob (an empty blob without a journal is written as an empty
    // file) and replaces the file, flushed to stable storage before the
    // rename. The namespace's journal goes along unchanged.
    Status save_state(std::string_view ns, ByteView blob);
    // The same, with `result` kept in the journal under `key`, in the same
    // write as the state it belongs to.
    Status save_state(std::string_view ns, ByteView blob, const JournalKey& key, ByteView result);
    // The same with several results, kept in the order given.
    struct Kept {
        JournalKey key{};
        Bytes result;
    };
    Status save_state(std::string_view ns, ByteView blob, std::span<const Kept> results);
    // The result an earlier save kept under `key`, or nullopt.
    Result<std::optional<Bytes>> recall(std::string_view ns, const JournalKey& key);

    // nullopt when absent or unusable; only read errors fail.
    Result<std::optional<IdentityRecord>> load_identity_record(std::string_view ns);
    Status save_identity_record(std::string_view ns, const IdentityRecord& record);

    // Moves the unnamed older-layout files to this namespace once: first the
    // keystore file, then the identity file unless the namespace already has
    // one.
    ClaimOutcome claim_legacy(std::string_view ns);
    // Deletes the namespace's two files; false for the unnamed layout.
    Result<bool> delete_namespace(std::string_view ns);

private:
    friend class Store;
    explicit Session(Store* store) : store_(store) {}
    std::filesystem::path path(std::string_view name) const { return store_->dir_ / name; }

    // The second move of a claim, for the namespace part `part`.
    Status move_legacy_identity(std::string_view part);
    // Completes the claim a marker records, then removes the marker.
    Status finish_interrupted_claim();

    // The sealing key, looked up (and, when `create`, made) once per session.
    Result<ByteView> sealing_key(std::string_view file, bool create);
    // The journal of the namespace's file, loading it first when this
    // session has not read that file yet.
    Result<Journal*> journal_of(std::string_view ns);
    Status write_state(std::string_view ns, ByteView blob, std::span<const JournalEntry> added);

    Store* store_;
    // The journal of the one keystore file this session has read, by file
    // name (namespaces that clean to the same name share a file).
    std::optional<std::pair<std::string, Journal>> journal_;
    // The sealing key once this session has looked it up: a load and the
    // save after it (one MLS operation) then cost one Secret Service call,
    // not two. It goes, wiped, with the session.
    std::optional<SealKey> seal_key_;
};

template <class F>
std::invoke_result_t<F, Store::Session&> Store::with_lock(F&& f) {
    auto session = lock();
    if (!session) return std::unexpected(session.error());
    return std::invoke(std::forward<F>(f), *session);
}

}  // namespace tv::host::keystore
