#include "agent/media/file_pair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/media/media_errors.hpp"

namespace tv::agent::media {

Status check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(media_io("path contains a NUL byte"));
    return {};
}

Result<UniqueFd> open_input(const std::string& path) {
    // Non-blocking so that a FIFO without a writer is refused below instead
    // of stalling the open; regular files ignore the flag.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(media_io_errno(errno));
    UniqueFd in(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(media_io_errno(errno));
    // A folder opens but cannot be read, and a pipe or device has no end we
    // can trust: refuse both before any output exists.
    if (S_ISDIR(st.st_mode)) return fail(media_io_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(media_io("input is not a regular file"));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(media_io_errno(errno));
    return in;
}

Result<UniqueFd> create_output(const std::string& path, const UniqueFd& input) {
    // Not O_TRUNC: the same-file check has to come before anything is cut.
    // 0600 because the output is either a decrypted attachment or a file
    // whose key only this user holds so far.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(media_io_errno(errno));
    UniqueFd out(fd);

    struct stat in_st {};
    struct stat out_st {};
    if (::fstat(input.get(), &in_st) != 0 || ::fstat(out.get(), &out_st) != 0) return fail(media_io_errno(errno));
    if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        return fail(media_io("input and output are the same file"));
    }
    // Devices and pipes (/dev/null in benchmarks) cannot be truncated and need not be.
    if (S_ISREG(out_st.st_mode)) {
        // An existing file keeps its mode through open(2); a decrypted
        // attachment must not stay readable by others because of it.
        if (::fchmod(out.get(), 0600) != 0) return fail(media_io_errno(errno));
        if (::ftruncate(out.get(), 0) != 0) return fail(media_io_errno(errno));
    }
    return out;
}

Status close_output(UniqueFd& output) {
    const int fd = output.release();
    // Linux releases the descriptor even when close fails, so no retry on EINTR.
    if (fd >= 0 && ::close(fd) != 0) return fail(media_io_errno(errno));
    return {};
}

Result<FilePair> open_file_pair(const std::string& input_path, const std::string& output_path) {
    TV_TRY_STATUS(check_path(input_path));
    TV_TRY_STATUS(check_path(output_path));
    TV_TRY(input, open_input(input_path));
    TV_TRY(output, create_output(output_path, *input));
    return FilePair{std::move(*input), std::move(*output)};
}

}  // namespace tv::agent::media
