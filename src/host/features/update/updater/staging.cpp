/*
 * Writes an installer's bytes to disk in a folder only this user can enter. stage_installer opens
 * that folder through open_private_dir and works relative to the returned descriptor from then on.
 * The bytes go to a randomly named temporary file, which gets its mode, is written and closed, and
 * is renamed last, so the final name never shows a half-written file. Each failure after the file
 * is created removes it again.
 */
#include "host/features/update/updater/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/random.hpp"
#include "common/unique_fd.hpp"

namespace tv::host::updater {
namespace {

namespace fs = std::filesystem;

// Takes the error number as an argument because callers save errno before cleanup calls that could
// overwrite it.
std::string sys_error(std::string_view op, const fs::path& path, int err) {
    return std::string(op) + " " + path.native() + ": " + errno_text(err);
}

// Opens our private folder, creating it when missing. An existing folder must
// be a real folder (not a link), ours, and closed to everyone else.
Result<int> open_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sys_error("mkdir", dir, errno));
    auto unsafe = [&] { return fail("unsafe staging folder " + dir.native() + ": not a private folder of this user"); };
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOTDIR || err == ELOOP) return unsafe();  // a link or a file planted under our name
        return fail(sys_error("open", dir, err));
    }
    struct stat st {};
    // Tested on the open descriptor, not the path, so the folder checked is the one used later.
    // Mode 0750 gives 0750 & 077 = 050 and is refused; 0700 gives 0. On success the caller owns
    // the raw descriptor.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return unsafe();
    }
    return fd;
}

// write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
// remaining 6.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

fs::path user_temp_dir() {
    const char* env = std::getenv("TMPDIR");
    // An empty or relative value falls through to /tmp, so the result does not depend on the
    // working folder.
    if (env != nullptr && env[0] == '/') return env;
    return "/tmp";
}

Result<fs::path> stage_installer(std::string_view bytes, std::int64_t unix_seconds) {
    const fs::path dir = user_temp_dir() / ("tessivane-updates-" + std::to_string(::getuid()));
    TV_TRY(dir_fd_value, open_private_dir(dir));
    UniqueFd dir_fd(*dir_fd_value);

    TV_TRY(suffix, random_u64());
    const std::string temp_name = ".part-" + std::to_string(*suffix);
    // Two calls with the same second share this name, and the later rename replaces the earlier
    // file.
    const std::string final_name = "tessivane-update-" + std::to_string(unix_seconds);
    const fs::path temp_path = dir / temp_name;

    UniqueFd file(::openat(dir_fd.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (file.get() < 0) return fail(sys_error("open", temp_path, errno));
    auto discard = [&] { ::unlinkat(dir_fd.get(), temp_name.c_str(), 0); };
    // The umask may have taken bits away; the installer must be runnable by us.
    if (::fchmod(file.get(), 0700) != 0) {
        const int err = errno;
        discard();
        return fail(sys_error("chmod", temp_path, err));
    }
    if (auto st = write_all(file.get(), bytes); !st) {
        discard();
        return fail("write " + temp_path.native() + ": " + st.error().text());
    }
    // Closed before the rename so that a late write error is still reported, and because Linux
    // refuses to execute a file that is open for writing.
    if (file.close() != 0) {
        const int err = errno;
        discard();
        return fail(sys_error("close", temp_path, err));
    }
    if (::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), final_name.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail(sys_error("rename", temp_path, err));
    }
    return dir / final_name;
}

}  // namespace tv::host::updater
