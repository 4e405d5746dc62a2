#pragma once
// The updater's two downloads, both plain GETs through the shared HTTP
// client (proxies from the environment, at most 10 redirects, http/https
// only) under a deadline of their own inside the caller's context.
#include <chrono>
#include <string>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "host/features/update/updater/manifest.hpp"

namespace tv::host::updater {

inline constexpr std::chrono::seconds kManifestDeadline{10};
inline constexpr std::chrono::seconds kArtifactDeadline{300};  // connect, head and the whole body

// GETs and decodes the manifest. Errors: kFetchManifest wrapping the
// transport's error or "status N" (the body of a non-2xx answer is not
// read); kParseManifest wrapping the decoding error.
Result<Manifest> fetch_manifest(const CancelView& ctx, const std::string& url);

// GETs the installer's bytes, whole, into memory. Errors: kDownloadArtifact
// wrapping the transport's error or "status N".
Result<std::string> download_artifact(const CancelView& ctx, const std::string& url);

}  // namespace tv::host::updater
