#pragma once
// The update manifest: the published version, a release-notes link and one
// installer per platform with its SHA-256 digest and Ed25519 signature.
//
//   {"version": "1.0.3", "notes_url": "https://...",
//    "platforms": {"linux-x64": {"url": "...", "sha256": "<64 hex>", "sig": "<128 hex>"}}}
//
// Member names match without regard to letter case ("Version" is version);
// unknown members are ignored; a missing (or null) member reads as "" or an
// empty map; a member of another JSON type makes the whole manifest
// unreadable. Platform keys themselves are matched exactly.
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::updater {

struct PlatformEntry {
    std::string url;     // absolute http or https URL of the installer
    std::string sha256;  // 64 hex digits, either case, blanks around ignored
    std::string sig;     // 128 hex digits, blanks around ignored
};

struct Manifest {
    std::string version;  // as written
    std::string notes_url;
    std::map<std::string, PlatformEntry> platforms;
};

// Errors name the member and the types ("member \"version\": a number, not a
// string") or the JSON fault and where it is.
Result<Manifest> decode_manifest(std::string_view body);

}  // namespace tv::host::updater
