#pragma once
// The records the storage keeps and the routes answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace tv::instance {

struct User {
    std::int64_t id = 0;
    std::string username;
    std::int64_t created_at = 0;
};

// The caller behind a valid token.
struct Caller {
    std::int64_t session_id = 0;
    std::int64_t user_id = 0;
    std::string username;
    std::optional<std::string> device_id;  // this session's device, once registered
};

// One signed-in session of a user, as the sessions list shows it.
struct SessionInfo {
    std::int64_t id = 0;
    std::int64_t created_at = 0;
    std::int64_t last_used_at = 0;
    std::optional<std::string> device_id;
    std::optional<std::string> device_name;
};

struct Device {
    std::string id;
    std::int64_t user_id = 0;
    std::string name;
    std::int64_t created_at = 0;
    std::int64_t last_seen_at = 0;
    bool current = false;
    std::int64_t key_packages = 0;
    bool last_resort = false;
};

struct KeyPackageCount {
    std::string device_id;
    std::int64_t remaining = 0;
    bool last_resort = false;
};

struct ClaimedPackage {
    std::int64_t user_id = 0;
    std::string device_id;
    Bytes key_package;
    bool last_resort = false;
    std::int64_t remaining = 0;
};

struct Claim {
    std::vector<ClaimedPackage> packages;
    std::vector<std::string> missing;
};

struct Request {
    std::int64_t id = 0;
    std::string kind;  // "add", "readd", "remove"
    std::int64_t user_id = 0;
    std::string device_id;
    std::int64_t created_at = 0;
};

struct Lease {
    std::int64_t conversation_id = 0;
    std::string device_id;
    std::int64_t epoch = 0;
    std::int64_t expires_at = 0;
    std::vector<Request> pending;
};

struct GroupDevice {
    std::string device_id;
    std::int64_t user_id = 0;
};

struct Conversation {
    std::int64_t id = 0;
    Bytes group_id;
    std::string title;
    std::int64_t epoch = 0;
    std::int64_t created_by = 0;
    std::int64_t created_at = 0;
    std::vector<User> members;
    std::vector<GroupDevice> devices;
    bool in_group = false;
    std::vector<Request> pending;
    std::optional<Lease> lease;
};

struct Entry {
    std::int64_t seq = 0;
    std::int64_t message_id = 0;
    std::string kind;  // welcome, commit, application, requests, removed
    std::int64_t conversation_id = 0;
    std::int64_t epoch = 0;
    std::optional<Bytes> message;
    std::optional<std::int64_t> sender_user_id;
    std::optional<std::string> sender_device_id;
    std::int64_t created_at = 0;
};

struct InboxPage {
    std::vector<Entry> entries;
    std::int64_t cursor = 0;
    bool more = false;
};

// A stored blob: an encrypted attachment or a vault file.
struct StoredFile {
    std::string id;
    std::int64_t user_id = 0;
    std::string name;  // vault files only
    std::int64_t byte_size = 0;
    std::string mime_type;
    std::int64_t created_at = 0;
};

struct LogRecord {
    std::string app_version;
    std::string level;
    std::string message;
    std::string fields_json;  // "null" when absent
    std::string ts;
    std::int64_t received_at = 0;
};

// A commit as the delivery service has read it.
struct CommitPost {
    std::optional<Bytes> commit;  // absent: the roster correction without a commit
    Bytes group_id;               // from the commit's header
    std::int64_t epoch = 0;       // from the commit's header
    std::optional<Bytes> welcome;
    std::vector<std::string> added_device_ids;
    std::vector<std::string> removed_device_ids;
};

struct Accepted {
    std::int64_t epoch = 0;
    std::optional<std::int64_t> message_id;
};

// Side effects that live connections must hear about once a change is
// durable.
struct Effects {
    std::vector<std::string> devices_with_new_entries;
    std::vector<std::int64_t> ended_sessions;
    std::vector<std::string> removed_devices;
    std::vector<std::string> media_to_delete;  // blob ids whose files go
    std::vector<std::string> files_to_delete;
    // Every live socket reads its inbox again from its cursor (changes may
    // have been missed).
    bool catch_up = false;
    // Devices whose socket another process now holds: close this one's.
    std::vector<std::string> sockets_elsewhere;
};

}  // namespace tv::instance
