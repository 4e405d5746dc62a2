#pragma once
// Where a verified installer waits to be run. The user's temporary folder is
// shared with every local user, any of whom could plant a link under the
// name we are about to write or swap the file between our check and its
// start. So the installer goes into a folder of our own inside it
// ("tessivane-updates-<uid>", mode 0700, owned by us, checked on every use),
// is written under a fresh name created exclusively without following links,
// and only then renamed to its final name, replacing any older file of that
// name in one step.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::updater {

// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path user_temp_dir();

// <temp>/tessivane-updates-<uid>/tessivane-update-<unix_seconds>, holding
// `bytes`, mode 0700. Errors read like the system's ("open <path>: <reason>");
// a folder of that name that is not a private folder of ours is refused.
// Nothing is left behind on failure.
Result<std::filesystem::path> stage_installer(std::string_view bytes, std::int64_t unix_seconds);

}  // namespace tv::host::updater
