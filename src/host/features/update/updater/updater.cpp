/*
 * Ties the update steps together. check fetches the manifest and compares versions; apply gets
 * this platform's entry from resolve_platform_entry, downloads the installer, verifies it and
 * stages it, returning the path without starting it. A failing step ends the call, so later steps
 * see only results of earlier ones that succeeded.
 */
#include "host/features/update/updater/updater.hpp"

#include <chrono>

#include "host/features/update/updater/staging.hpp"
#include "host/features/update/updater/transfer.hpp"
#include "host/features/update/updater/verify.hpp"
#include "host/features/update/updater/version.hpp"

namespace tv::host::updater {

Result<CheckResult> check(const CancelView& ctx, const std::string& manifest_url, std::string_view current_version,
                          std::string_view public_key) {
    if (public_key.empty()) return fail(kNotConfigured);
    TV_TRY(manifest, fetch_manifest(ctx, manifest_url));
    auto order = compare_versions(current_version, manifest->version);
    if (!order) return fail(Error::prefixed("updater: version compare: ", order.error()));
    // -1 means the running version is the older one: 1.0.9 against 1.0.10 gives true, while an
    // equal or older published version gives false.
    return CheckResult{*order == -1, manifest->version, manifest->notes_url};
}

Result<ResolvedEntry> resolve_platform_entry(const CancelView& ctx, const std::string& manifest_url,
                                             std::string_view public_key) {
    if (public_key.empty()) return fail(kNotConfigured);
    TV_TRY(manifest, fetch_manifest(ctx, manifest_url));
    auto it = manifest->platforms.find(std::string(kPlatformKey));
    if (it == manifest->platforms.end()) return fail(wrap(kNoManifestEntry, kPlatformKey));
    // Copied out first, since `it` points into the manifest that the next line moves away.
    PlatformEntry entry = it->second;
    return ResolvedEntry{std::move(*manifest), std::move(entry)};
}

Result<ApplyResult> apply(const CancelView& ctx, const std::string& manifest_url, std::string_view /*current_version*/,
                          std::string_view public_key) {
    TV_TRY(resolved, resolve_platform_entry(ctx, manifest_url, public_key));
    TV_TRY(artifact, download_artifact(ctx, resolved->entry.url));
    // Must stay ahead of staging: the same in-memory bytes are verified and then written, so
    // nothing unverified reaches the disk.
    TV_TRY_STATUS(verify_artifact(as_bytes(*artifact), resolved->entry, public_key));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto path = stage_installer(*artifact, now.count());
    if (!path) return fail(wrap(kApply, "write installer: " + path.error().text()));
    return ApplyResult{std::move(*path)};
}

}  // namespace tv::host::updater
