/*
 * Creates folder chains level by level and tightens the permissions of the last folder. The
 * functions build on one another: the program's folders go through keep_private_dir, which first
 * calls make_private_dirs and then inspects the result.
 */
#include "host/base/files/private_dir.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

#include "common/user_dirs.hpp"

namespace tv::host::files {

Status make_private_dirs(const std::filesystem::path& dir) {
    // Walk down from the root so each missing level gets our mode, not the
    // umask's default (std::filesystem::create_directories would use 0777).
    std::filesystem::path partial;
    for (const auto& part : dir.lexically_normal()) {
        partial /= part;
        if (part.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err != EEXIST) return fail("mkdir " + partial.string() + ": " + errno_text(err));
        struct stat st {};
        // stat follows links, so a link to a folder is accepted on the way down.
        if (::stat(partial.c_str(), &st) != 0) return fail("stat " + partial.string() + ": " + errno_text(errno));
        if (!S_ISDIR(st.st_mode)) return fail("mkdir " + partial.string() + ": " + errno_text(ENOTDIR));
    }
    return {};
}

}  // namespace tv::host::files

namespace tv::host::files {

Status keep_private_dir(const std::filesystem::path& dir) {
    if (auto st = make_private_dirs(dir); !st) return st;
    struct stat st {};
    // Unlike the stat above, lstat does not look through a link, so a link to a folder fails the
    // next test.
    if (::lstat(dir.c_str(), &st) != 0) return fail("stat " + dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail("mkdir " + dir.string() + ": " + errno_text(ENOTDIR));
    // Mode 0755 leaves 055 under the mask and is tightened; 0700 leaves 0. Another user's folder
    // is left as it is and still counts as success.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
    if (::chmod(dir.c_str(), 0700) != 0) return fail("chmod " + dir.string() + ": " + errno_text(errno));
    return {};
}

Status keep_program_dirs_private(const std::filesystem::path& web_view_data) {
    std::vector<std::filesystem::path> dirs;
    // A base folder that cannot be determined is skipped, not an error.
    if (auto config = user_config_dir()) dirs.push_back(*config / "Tessivane");
    if (auto cache = user_cache_dir()) dirs.push_back(*cache / "Tessivane");
    dirs.push_back(web_view_data);
    for (const auto& d : dirs)
        if (auto st = keep_private_dir(d); !st) return st;
    return {};
}

}  // namespace tv::host::files
