/*
 * Wraps POSIX file calls, turning errno into an error before later calls can overwrite it; ENOENT
 * becomes an ordinary result except when renaming, where a missing source is a failure.
 */
#include "host/base/files/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tv::host::files {
namespace {

std::unexpected<Error> os_error(std::string_view op, const std::filesystem::path& path, int err) {
    return fail(std::string(op) + " " + path.string() + ": " + errno_text(err));
}

}  // namespace

Result<std::optional<Bytes>> read_if_exists(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return os_error("open", path, errno);
    }
    Bytes out;
    struct stat st {};
    // The size is only a hint to save reallocations; reading goes on to end of file, so a file
    // that grows or reports size 0 is still read whole.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the read's error is saved first.
            const int err = errno;
            ::close(fd);
            return os_error("read", path, err);
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return std::optional<Bytes>(std::move(out));
}

Status remove_if_exists(const std::filesystem::path& path) {
    // unlink takes away a symbolic link itself, not its target.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return os_error("remove", path, errno);
}

Result<bool> exists(const std::filesystem::path& path) {
    struct stat st {};
    // Since stat follows links, a dangling link gives ENOENT and counts as absent.
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return os_error("stat", path, errno);
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int err = errno;
    return fail("rename " + from.string() + " " + to.string() + ": " + errno_text(err));
}

}  // namespace tv::host::files
