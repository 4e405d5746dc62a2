#pragma once
// Self-update: is a newer release published, and can it be fetched, proven
// genuine and handed to its installer. Stateless: every call reads the
// manifest afresh, nothing is cached, calls may run at the same time. Each
// takes the caller's context first (the application's, cancelled at
// shut-down), which aborts a running fetch or download.
//
// A build without an update public key fails every call with kNotConfigured
// before touching the network.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "host/features/update/updater/errors.hpp"
#include "host/features/update/updater/manifest.hpp"
#include "host/features/update/updater/relaunch.hpp"

namespace tv::host::updater {

struct CheckResult {
    bool available = false;  // the manifest's version is newer than ours
    std::string version;     // as the manifest writes it
    std::string notes_url;
};

struct ApplyResult {
    std::filesystem::path new_app_path;  // the staged installer
};

// Only tests the key for presence. Errors: the fetch's, or "updater: version
// compare: <compare_versions error>".
Result<CheckResult> check(const CancelView& ctx, const std::string& manifest_url, std::string_view current_version,
                          std::string_view public_key);

// Fetches the manifest, downloads this platform's installer, verifies digest
// and signature, and only then writes it (see staging.hpp). Stages whatever
// the manifest names, newer or not; `current_version` is not consulted.
// Errors: kNoManifestEntry ": linux-x64", the transfers', the verification's,
// kApply ": write installer: <reason>".
Result<ApplyResult> apply(const CancelView& ctx, const std::string& manifest_url, std::string_view current_version,
                          std::string_view public_key);

struct ResolvedEntry {
    Manifest manifest;
    PlatformEntry entry;
};
Result<ResolvedEntry> resolve_platform_entry(const CancelView& ctx, const std::string& manifest_url,
                                             std::string_view public_key);

}  // namespace tv::host::updater
