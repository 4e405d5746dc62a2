#pragma once
// The instance's command line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tv::instance {

inline constexpr const char* kPageOrigin = "tessivane-app://app";
inline constexpr std::uint16_t kDefaultPort = 52780;

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = kDefaultPort;  // 0: the system picks one
    std::filesystem::path data_dir;
    std::vector<std::string> allowed_origins{kPageOrigin};
    std::int64_t max_upload = 100LL * 1024 * 1024;
    std::int64_t retention_days = 30;
    std::int64_t signed_url_seconds = 3600;
    bool invite_only = false;
    bool allow_remote = false;  // bind to an address other than loopback
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::optional<std::string> public_url;
    unsigned password_cost = 15;  // log2 of scrypt's N
    // Connections: how many at once and how long each may take.
    std::int64_t max_connections = 1024;
    std::int64_t header_timeout_s = 20;  // a whole request head, idle keep-alive included
    std::int64_t body_timeout_s = 30;    // a request body sent without a valid token
    std::int64_t idle_timeout_s = 60;    // one read or write that makes no progress
    // Password hashing: threads, and requests that may wait for one.
    std::int64_t hash_threads = 2;
    std::int64_t hash_queue = 32;
    // Sign-in and registration attempts per minute, per address and per name.
    std::int64_t sign_in_per_address = 30;
    std::int64_t sign_in_per_name = 10;
    std::vector<std::string> trusted_proxies;  // whose X-Forwarded-For counts
    // Bytes of inbox entries in one page and in one socket batch.
    std::int64_t inbox_page_bytes = 8LL * 1024 * 1024;
    std::int64_t socket_batch_bytes = 1LL * 1024 * 1024;
    // Per-user quotas.
    std::int64_t max_devices = 20;
    std::int64_t max_sessions = 50;
    std::int64_t max_stored_bytes = 10LL * 1024 * 1024 * 1024;  // media and vault files together
    std::int64_t max_message_bytes = 1024 * 1024;  // one application message
    // A session ends this long after its last use.
    std::int64_t session_lifetime_s = 30LL * 24 * 3600;
    // One device's continuous hold of a conversation's commit lease.
    std::int64_t lease_max_hold_s = 120;
    // Key-package claims per minute by one account, and normal packages
    // handed out per hour from one device (beyond: its last-resort one).
    std::int64_t claim_rate = 60;
    std::int64_t claim_target_rate = 30;
    bool stats_route = false;  // GET /api/debug/stats, for tests
    std::string command = "serve";  // or "invite"
    bool show_help = false;
    bool show_version = false;
};

// Parses argv (without the program name). Fails with a one-line reason.
Result<Options> parse_options(const std::vector<std::string>& args);
// Whether `host` is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback(const std::string& host);
// The default data folder: $XDG_DATA_HOME (absolute) or $HOME/.local/share,
// then "tessivane-instance".
Result<std::filesystem::path> default_data_dir();

const char* usage_text();

}  // namespace tv::instance
