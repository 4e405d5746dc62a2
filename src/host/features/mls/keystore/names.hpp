#pragma once
// File and folder names derived from outside input (the instance host and the
// page's account namespace). Both end up as single path components, so neither
// may ever name a parent folder or contain a separator.
#include <optional>
#include <string>
#include <string_view>

namespace tv::host::keystore {

// The host folder's name: ":" (host:port) becomes "_". Path separators and NUL
// also become "_", so a host text can only ever name one folder below
// "Tessivane". nullopt for texts that would still not be a usable folder name
// (empty, "." or "..").
std::optional<std::string> sanitize_host(std::string_view host);

// The namespace part of the keystore file names: the first 96 bytes, with
// every character outside [A-Za-z0-9._-] replaced by one "_" (an invalid UTF-8
// byte counts as one character). Empty when nothing or only dots remain,
// which selects the older unnamed layout.
std::string sanitize_namespace(std::string_view ns);

std::string keystore_file_name(std::string_view ns);
std::string identity_file_name(std::string_view ns);

inline constexpr std::string_view kLegacyKeystoreFile = "keystore.bin";
inline constexpr std::string_view kLegacyIdentityFile = "identity.json";

// Written before a claim of the older layout moves anything and removed once
// both files are in place; it holds the claiming namespace part, so that a
// claim cut short can be finished. No namespace's files can have this name.
inline constexpr std::string_view kClaimMarkerFile = "claim.pending";

}  // namespace tv::host::keystore
