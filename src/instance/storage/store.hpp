#pragma once
// Everything the instance keeps, behind one interface, so that another
// database can serve a multi-server deployment without touching the routes.
// Every mutating call is one transaction: it happens whole or not at all, and
// what it reports in `Effects` is already durable when it returns.
//
// Times are milliseconds since the Unix epoch, passed in by the caller, so
// expiry can be tested without waiting.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instance/storage/fault.hpp"
#include "instance/storage/records.hpp"

namespace tv::instance {

// One key package as published, with what its leaf says of it.
struct PublishedKeyPackage {
    Bytes data;
    Bytes signature_key;          // the leaf's signature key
    std::int64_t expires_at = 0;  // the leaf's lifetime end
};

struct NewKeyPackages {
    std::vector<PublishedKeyPackage> normal;
    std::optional<PublishedKeyPackage> last_resort;
    // Drop the device's unclaimed normal packages before adding these.
    bool replace = false;
};

// Changes other instance processes made on a shared database, for this
// process's live connections.
class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
    // Readable when notifications may have arrived; -1 while disconnected.
    virtual int fd() const = 0;
    // What arrived since the last call. After a lost connection, once it is
    // made again, `catch_up` is set: notifications may have been missed.
    virtual Effects take() = 0;
};

// The commit lease: how long each grant and each accepted commit keeps it,
// and how long one device may keep it in one run of renewals. A run goes
// on while the device renews, commits, or takes the lease again within one
// lease length of letting it go; past `max_hold_ms` the device is refused
// until that length has passed, and any other device may take it.
struct LeaseTerms {
    std::int64_t length_ms = 0;
    std::int64_t max_hold_ms = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // Accounts and sessions. `invite_hash` is consumed when given.
    virtual Outcome<User> create_user(const std::string& username, const std::string& password_hash,
                                      const std::optional<Bytes>& invite_hash, std::int64_t now) = 0;
    // The user and its stored password hash.
    virtual Outcome<std::optional<std::pair<User, std::string>>> find_user(const std::string& username) = 0;
    virtual Outcome<std::optional<User>> user_by_id(std::int64_t user_id) = 0;
    virtual Outcome<std::string> password_hash(std::int64_t user_id) = 0;
    virtual Done set_password_hash(std::int64_t user_id, const std::string& hash) = 0;
    virtual Done delete_user(std::int64_t user_id, std::int64_t now, Effects& effects) = 0;
    virtual Done add_invite(std::optional<std::int64_t> created_by, const Bytes& code_hash, std::int64_t expires_at) = 0;
    // Whether an unexpired invite with this code exists (not consumed).
    virtual Outcome<bool> invite_exists(const Bytes& code_hash, std::int64_t now) = 0;

    virtual Outcome<std::int64_t> create_session(std::int64_t user_id, const Bytes& token_hash, std::int64_t now) = 0;
    // The caller of a token that was used within `idle_ms`; marks it used.
    virtual Outcome<std::optional<Caller>> session_for(const Bytes& token_hash, std::int64_t now,
                                                       std::int64_t idle_ms) = 0;
    virtual Done end_session(std::int64_t session_id, std::int64_t now, Effects& effects) = 0;
    // What a user holds, for the per-user quotas.
    enum class Usage { devices, sessions, stored_bytes };
    virtual Outcome<std::int64_t> usage(Usage what, std::int64_t user_id) = 0;
    // Whether the session still exists (not ended, its account not deleted).
    virtual Outcome<bool> session_alive(std::int64_t session_id) = 0;
    virtual Outcome<std::vector<SessionInfo>> list_sessions(std::int64_t user_id) = 0;
    // Ends the user's sessions (all but `keep`, or only `only` when given)
    // the way expiry does: their devices stay, to be taken back after the
    // next sign-in. Ending `only` when it is not the user's is not_found.
    virtual Done end_sessions_keeping_devices(std::int64_t user_id, std::int64_t keep, std::optional<std::int64_t> only,
                                              Effects& effects) = 0;

    // Devices.
    virtual Outcome<std::pair<Device, bool>> register_device(const Caller& caller, const std::string& new_id,
                                                             const std::string& name,
                                                             const std::optional<std::string>& reattach,
                                                             std::int64_t now) = 0;
    virtual Outcome<std::vector<Device>> list_devices(const Caller& caller, std::int64_t now) = 0;
    virtual Done delete_device(const Caller& caller, const std::string& device_id, std::int64_t now,
                               Effects& effects) = 0;

    // The random id made once with the instance's data.
    virtual const std::string& instance_id() const = 0;

    // Key packages. Packages whose lifetime ended before `now` are never
    // counted or handed out. Publishing packages of another signature key
    // than the device's stored ones drops the stored ones: they belong to an
    // identity the device no longer has.
    virtual Outcome<KeyPackageCount> publish_key_packages(const std::string& device_id, const NewKeyPackages& kps,
                                                          std::int64_t max_normal, std::int64_t now) = 0;
    virtual Outcome<KeyPackageCount> count_key_packages(const std::string& device_id, std::int64_t now) = 0;
    // `take_normal` says whether a normal package of a device may be handed
    // out (counting it when so); when it says no, the device is served as
    // one without normal packages left.
    virtual Outcome<Claim> claim_key_packages(const Caller& caller, const std::vector<std::int64_t>& user_ids,
                                              const std::vector<std::string>& device_ids, std::int64_t now,
                                              const std::function<bool(const std::string&)>& take_normal) = 0;

    // Conversations.
    virtual Outcome<Conversation> create_conversation(const Caller& caller, const Bytes& group_id,
                                                      const std::string& title,
                                                      const std::vector<std::int64_t>& member_ids, std::int64_t now,
                                                      Effects& effects) = 0;
    virtual Outcome<std::vector<Conversation>> list_conversations(const Caller& caller, std::int64_t now) = 0;
    virtual Outcome<Conversation> conversation(const Caller& caller, std::int64_t id, std::int64_t now) = 0;
    virtual Outcome<Conversation> add_members(const Caller& caller, std::int64_t id,
                                              const std::vector<std::int64_t>& user_ids, std::int64_t now,
                                              Effects& effects) = 0;
    // Removes `user_id` (the caller itself: leaving). Returns whether the
    // conversation still exists.
    virtual Outcome<bool> remove_member(const Caller& caller, std::int64_t id, std::int64_t user_id,
                                        std::int64_t now, Effects& effects) = 0;
    virtual Outcome<Request> request_readd(const Caller& caller, std::int64_t id, std::int64_t now,
                                           Effects& effects) = 0;
    virtual Outcome<Conversation> reset_group(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                              std::int64_t now, Effects& effects) = 0;
    virtual Outcome<Lease> take_lease(const Caller& caller, std::int64_t id, std::int64_t epoch, std::int64_t now,
                                      LeaseTerms terms) = 0;
    virtual Done release_lease(const Caller& caller, std::int64_t id, std::int64_t now) = 0;
    virtual Outcome<Accepted> accept_commit(const Caller& caller, std::int64_t id, const CommitPost& post,
                                            std::int64_t now, LeaseTerms terms, Effects& effects) = 0;
    virtual Outcome<Accepted> accept_message(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                             std::int64_t epoch, const Bytes& message, std::int64_t now,
                                             Effects& effects) = 0;

    // Inbox.
    virtual Outcome<InboxPage> read_inbox(const std::string& device_id, std::int64_t after, std::int64_t limit,
                                          std::int64_t max_bytes) = 0;
    virtual Done ack_inbox(const std::string& device_id, std::int64_t through) = 0;

    // Media and vault files (the bytes live in files; these are the records).
    virtual Done add_blob(const std::string& table, const StoredFile& file) = 0;
    virtual Outcome<std::optional<StoredFile>> blob(const std::string& table, const std::string& id) = 0;
    virtual Outcome<std::vector<StoredFile>> list_blobs(const std::string& table, std::int64_t user_id) = 0;
    virtual Done delete_blob(const std::string& table, std::int64_t user_id, const std::string& id) = 0;

    // Diagnostics.
    virtual Outcome<std::size_t> add_logs(std::int64_t user_id, const std::vector<LogRecord>& records) = 0;
    virtual Outcome<std::vector<LogRecord>> list_logs(std::int64_t user_id, std::int64_t limit) = 0;

    // The key that signs media URLs when the database keeps one for every
    // process (none: the instance keeps its own in the data folder).
    virtual Outcome<std::optional<Bytes>> url_key() { return std::optional<Bytes>(); }
    // Changes made by other processes (none: this process is the only one).
    virtual std::unique_ptr<ChangeFeed> open_feed() { return nullptr; }
    // Tells the other processes that the device's live socket is now in
    // this one, so theirs for it close (one socket per device).
    virtual Done socket_opened(const std::string& device_id) {
        (void)device_id;
        return {};
    }

    // Housekeeping: inbox entries and logs older than `retention_ms`,
    // expired sessions, invites and leases.
    virtual Done sweep(std::int64_t now, std::int64_t retention_ms, std::int64_t session_idle_ms,
                       Effects& effects) = 0;
};

// Blob tables.
inline constexpr const char* kMediaTable = "media";
inline constexpr const char* kFilesTable = "files";

}  // namespace tv::instance
