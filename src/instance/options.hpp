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
