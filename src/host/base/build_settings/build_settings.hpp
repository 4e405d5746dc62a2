#pragma once
// Settings fixed when the program is built. All of them are defined in one
// generated source file (from build_settings.cpp.in), so a program with
// other values is a recompile of that one file and a relink: the tests make
// such variants, and a release build sets the update key this way.
#include <string_view>

namespace tv::host::build {

// The release's version: three dot-separated numbers ("1.0.2").
std::string_view version();

// The Ed25519 public key that update installers must be signed with, as 64
// hex digits; empty when this build is not configured for updates.
std::string_view update_public_key();

// Where the update manifest is read from unless TESSIVANE_UPDATE_URL says
// otherwise: an https URL whose path is "/desktop/update.json".
std::string_view update_manifest_url();

}  // namespace tv::host::build
