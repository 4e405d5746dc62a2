/*
 * Declares the one class that implements the whole Store interface on SQLite, from accounts and
 * sessions to inboxes, blobs and logs. Public methods report failure through Outcome or Done,
 * while the private conversation helpers run inside a transaction that their caller has already
 * opened. Time comes in as `now` instead of being read from a clock here, so the steps of one call
 * can agree on a single moment. Methods whose changes concern other devices pass one Effects
 * object by reference down through helpers such as deliver and drop_member, so a single call
 * gathers its results there.
 */
#pragma once
// Internal to the SQLite store: the class, shared by the files that
// implement its parts (accounts and devices; conversations and delivery).
#include "instance/storage/sqlite_db.hpp"
#include "instance/storage/store.hpp"

namespace tv::instance::sqlite {

// Holds just the database handle and the instance id as state and has no lock, so calls must not
// overlap.
class SqliteStore final : public Store {
public:
    // A constructor has no Outcome to return; open_sqlite_store is the entry point that turns an
    // unusable file into a reason.
    explicit SqliteStore(const std::string& file);

    // Account and invite arrive in one call so that they can succeed or fail together. An empty
    // `invite_hash` means the account is created without an invite.
    Outcome<User> create_user(const std::string& username, const std::string& password_hash,
                              const std::optional<Bytes>& invite_hash, std::int64_t now) override;
    // Two layers: a failed Outcome means the lookup itself went wrong, an empty optional inside a
    // good one means no such user. Check both before using the pair.
    Outcome<std::optional<std::pair<User, std::string>>> find_user(const std::string& username) override;
    Outcome<std::optional<User>> user_by_id(std::int64_t user_id) override;
    Outcome<std::string> password_hash(std::int64_t user_id) override;
    Done set_password_hash(std::int64_t user_id, const std::string& hash) override;
    // Needs Effects because the user also leaves their conversations; drop_member is then given no
    // `by`.
    Done delete_user(std::int64_t user_id, std::int64_t now, Effects& effects) override;
    Done add_invite(std::optional<std::int64_t> created_by, const Bytes& code_hash, std::int64_t expires_at) override;
    Outcome<bool> invite_exists(const Bytes& code_hash, std::int64_t now) override;
    Outcome<std::int64_t> create_session(std::int64_t user_id, const Bytes& token_hash, std::int64_t now) override;
    // The store receives only the hash, not the token, so callers must hash exactly as they did
    // for create_session or the lookup finds nothing.
    Outcome<std::optional<Caller>> session_for(const Bytes& token_hash, std::int64_t now,
                                               std::int64_t idle_ms) override;
    Done end_session(std::int64_t session_id, std::int64_t now, Effects& effects) override;
    Outcome<std::vector<SessionInfo>> list_sessions(std::int64_t user_id) override;
    Outcome<bool> session_alive(std::int64_t session_id) override;
    Outcome<std::int64_t> usage(Usage what, std::int64_t user_id) override;
    Done end_sessions_keeping_devices(std::int64_t user_id, std::int64_t keep, std::optional<std::int64_t> only,
                                      Effects& effects) override;

    // The caller supplies `new_id`; the store does not make one up. `reattach` is empty when no
    // earlier device is named.
    Outcome<std::pair<Device, bool>> register_device(const Caller& caller, const std::string& new_id,
                                                     const std::string& name,
                                                     const std::optional<std::string>& reattach,
                                                     std::int64_t now) override;
    Outcome<std::vector<Device>> list_devices(const Caller& caller, std::int64_t now) override;
    Done delete_device(const Caller& caller, const std::string& device_id, std::int64_t now,
                       Effects& effects) override;

    // Returns a reference into the store with no query and no failure path. It must not outlive
    // the store.
    const std::string& instance_id() const override { return instance_id_; }

    Outcome<KeyPackageCount> publish_key_packages(const std::string& device_id, const NewKeyPackages& kps,
                                                  std::int64_t max_normal, std::int64_t now) override;
    Outcome<KeyPackageCount> count_key_packages(const std::string& device_id, std::int64_t now) override;
    Outcome<Claim> claim_key_packages(const Caller& caller, const std::vector<std::int64_t>& user_ids,
                                      const std::vector<std::string>& device_ids, std::int64_t now,
                                      const std::function<bool(const std::string&)>& take_normal) override;

    Outcome<Conversation> create_conversation(const Caller& caller, const Bytes& group_id, const std::string& title,
                                              const std::vector<std::int64_t>& member_ids, std::int64_t now,
                                              Effects& effects) override;
    Outcome<std::vector<Conversation>> list_conversations(const Caller& caller, std::int64_t now) override;
    Outcome<Conversation> conversation(const Caller& caller, std::int64_t id, std::int64_t now) override;
    Outcome<Conversation> add_members(const Caller& caller, std::int64_t id, const std::vector<std::int64_t>& user_ids,
                                      std::int64_t now, Effects& effects) override;
    Outcome<bool> remove_member(const Caller& caller, std::int64_t id, std::int64_t user_id, std::int64_t now,
                                Effects& effects) override;
    Outcome<Request> request_readd(const Caller& caller, std::int64_t id, std::int64_t now,
                                   Effects& effects) override;
    Outcome<Conversation> reset_group(const Caller& caller, std::int64_t id, const Bytes& group_id, std::int64_t now,
                                      Effects& effects) override;
    Outcome<Lease> take_lease(const Caller& caller, std::int64_t id, std::int64_t epoch, std::int64_t now,
                              LeaseTerms terms) override;
    Done release_lease(const Caller& caller, std::int64_t id, std::int64_t now) override;
    Outcome<Accepted> accept_commit(const Caller& caller, std::int64_t id, const CommitPost& post, std::int64_t now,
                                    LeaseTerms terms, Effects& effects) override;
    // `id` stays the same across reset_group while the group id changes, so the epoch alone is not
    // enough: a message for epoch 3 of the old group and one for epoch 3 of the new group differ
    // only in `group_id`.
    Outcome<Accepted> accept_message(const Caller& caller, std::int64_t id, const Bytes& group_id, std::int64_t epoch,
                                     const Bytes& message, std::int64_t now, Effects& effects) override;

    Outcome<InboxPage> read_inbox(const std::string& device_id, std::int64_t after, std::int64_t limit,
                                          std::int64_t max_bytes) override;
    // Separate from read_inbox, so a device can store a page before it confirms the entries up to
    // `through`.
    Done ack_inbox(const std::string& device_id, std::int64_t through) override;

    // SQLite can bind values as statement parameters but not table names, so `table` cannot be
    // handled like the ids passed beside it.
    Done add_blob(const std::string& table, const StoredFile& file) override;
    Outcome<std::optional<StoredFile>> blob(const std::string& table, const std::string& id) override;
    Outcome<std::vector<StoredFile>> list_blobs(const std::string& table, std::int64_t user_id) override;
    Done delete_blob(const std::string& table, std::int64_t user_id, const std::string& id) override;

    Outcome<std::size_t> add_logs(std::int64_t user_id, const std::vector<LogRecord>& records) override;
    Outcome<std::vector<LogRecord>> list_logs(std::int64_t user_id, std::int64_t limit) override;

    Done sweep(std::int64_t now, std::int64_t retention_ms, std::int64_t session_idle_ms, Effects& effects) override;

private:
    // Conversation helpers (inside a transaction).
    struct ConvRow {
        std::int64_t id = 0;
        Bytes group_id;
        std::string title;
        std::int64_t epoch = 0;
        std::int64_t created_by = 0;
        std::int64_t created_at = 0;
        // Empty when no device holds the lease; the lease numbers below then describe nobody.
        std::optional<std::string> lease_device;
        // Kept apart from `epoch`, since the lease is taken for a stated epoch and the
        // conversation can move on.
        std::int64_t lease_epoch = 0;
        std::int64_t lease_expires = 0;
        std::int64_t lease_since = 0;  // start of the holder's run
    };
    // The Outcome carries either the row or the refusal, so unwrap it before any step that relies
    // on membership.
    Outcome<ConvRow> member_conversation(const Caller& caller, std::int64_t id);
    // In step means group_state 1. State 2, stale, is also nonzero, so a plain truth test would
    // let stale devices through.
    Outcome<std::string> in_step_device(const Caller& caller, const ConvRow& conv);
    // Cannot refuse anyone, as it returns a plain Conversation; the row should come from
    // member_conversation first.
    Conversation view(const ConvRow& row, const Caller& caller, std::int64_t now);
    std::vector<Request> pending(std::int64_t conv);
    // Devices in the group that are in step, exist and belong to members.
    std::vector<std::string> recipients(std::int64_t conv, const std::string& except);
    // `data` and `sender_device` are pointers so that null can mean absent, as distinct from
    // empty. The caller keeps ownership of both.
    std::int64_t deliver(std::int64_t conv, const char* kind, std::int64_t epoch, const Bytes* data,
                         std::optional<std::int64_t> sender_user, const std::string* sender_device,
                         const std::vector<std::string>& to, std::int64_t now, Effects& effects);
    // `by`: the user whose action changed the requests, when a member's removal
    // or leave did (the entries then name them as their sender).
    void notify_requests(std::int64_t conv, const std::string& except, std::int64_t now, Effects& effects,
                         std::optional<std::int64_t> by = std::nullopt);
    // 0: not in the group, 1: in step, 2: stale.
    int group_state(std::int64_t conv, const std::string& device);
    // Takes no Effects, so it cannot tell any device about the change; that is the job of
    // notify_requests, after the requests are recorded.
    void request_add(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now);
    void request_remove(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now);
    void add_requests_for_user(std::int64_t conv, std::int64_t user, const std::string& except, std::int64_t now);
    // The user stops being a member; false when the conversation is gone.
    // `by`: the member who removed them (themselves for a leave); none when
    // the account was deleted.
    bool drop_member(std::int64_t conv, std::int64_t user, const std::string& except, std::int64_t now,
                     Effects& effects, std::optional<std::int64_t> by = std::nullopt);
    // Deletes a device and asks every group that holds it to remove it.
    void drop_device(const std::string& device, std::int64_t now, Effects& effects);
    // Fills in the signature key and lifetime end of key packages stored
    // by earlier builds, which kept neither.
    void upgrade_key_packages();
    // Adds the lease's run start to conversations of earlier builds.
    void upgrade_conversations();

    // Declared before `instance_id_`, so it is constructed first and destroyed last.
    Db db_;
    std::string instance_id_;
};

}  // namespace tv::instance::sqlite
