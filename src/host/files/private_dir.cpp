#include "host/files/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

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
        if (::stat(partial.c_str(), &st) != 0) return fail("stat " + partial.string() + ": " + errno_text(errno));
        if (!S_ISDIR(st.st_mode)) return fail("mkdir " + partial.string() + ": " + errno_text(ENOTDIR));
    }
    return {};
}

}  // namespace tv::host::files
