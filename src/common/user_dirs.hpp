#pragma once
// The user's configuration folder (roaming application data) and cache folder
// (local application data), per the XDG base directory rules.
#include <filesystem>

#include "common/error.hpp"

namespace tv {

// $XDG_CONFIG_HOME if set and absolute, else $HOME/.config.
Result<std::filesystem::path> user_config_dir();
// $XDG_CACHE_HOME if set and absolute, else $HOME/.cache.
Result<std::filesystem::path> user_cache_dir();

}  // namespace tv
