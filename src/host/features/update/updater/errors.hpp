#pragma once
// The updater's fixed error values. Callers recognise them by identity
// through any wrapping (Error::is), e.g. the bindings turn kNotConfigured
// into "configured: false" instead of a failure.
#include <string_view>

#include "common/error.hpp"

namespace tv::host::updater {

inline constexpr Sentinel kNotConfigured{"updater: not configured (no public key compiled in)"};
inline constexpr Sentinel kFetchManifest{"updater: fetch manifest"};
inline constexpr Sentinel kParseManifest{"updater: parse manifest"};
inline constexpr Sentinel kNoManifestEntry{"updater: no manifest entry for this platform"};
inline constexpr Sentinel kDownloadArtifact{"updater: download artifact"};
inline constexpr Sentinel kSHA256Mismatch{"updater: sha256 mismatch (tampered artifact)"};
inline constexpr Sentinel kSignatureInvalid{"updater: signature invalid (tampered artifact)"};
inline constexpr Sentinel kApply{"updater: apply"};

// "<sentinel text>: <rest>", keeping the sentinel recognisable.
inline Error wrap(const Sentinel& s, std::string_view rest) {
    std::string text(s.text);
    text.append(": ").append(rest);
    return Error::wrapped(std::move(text), Error(s));
}

// The manifest's key for the artifacts this build installs.
inline constexpr std::string_view kPlatformKey = "linux-x64";

}  // namespace tv::host::updater
