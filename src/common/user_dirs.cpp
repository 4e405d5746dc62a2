/*
 * One helper serves both folders, trying the XDG variable first and $HOME with a suffix second; it
 * only composes a path and does not create or look for the folder.
 */
#include "common/user_dirs.hpp"

#include <cstdlib>
#include <string>

namespace tv {
namespace {

Result<std::filesystem::path> xdg_dir(const char* var, const char* home_suffix, const char* what) {
    // An empty or relative value counts as unset and falls through without an error.
    if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return fail(std::string("neither $") + var + " nor $HOME are defined (" + what + ")");
    }
    return std::filesystem::path(home) / home_suffix;
}

}  // namespace

Result<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config", "config folder"); }
Result<std::filesystem::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache", "cache folder"); }

}  // namespace tv
