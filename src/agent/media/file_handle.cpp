#include "agent/media/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"

namespace tv::agent::media {

namespace {
std::unexpected<AgentError> io_failure(int err) { return std::unexpected(AgentError::media_io(errno_text(err))); }
}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, AgentError> FileHandle::close() {
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close fails, so no retry on EINTR.
    if (fd >= 0 && ::close(fd) != 0) return io_failure(errno);
    return {};
}

std::expected<FileHandle, AgentError> open_input(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(errno);
    return FileHandle(fd);
}

std::expected<FileHandle, AgentError> create_output(const std::string& path, const FileHandle& input) {
    // Not O_TRUNC: the same-file check has to come before anything is cut.
    // 0600 because the output is either a decrypted attachment or a file
    // whose key only this user holds so far.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(errno);
    FileHandle out(fd);

    struct stat in_st {};
    struct stat out_st {};
    if (::fstat(input.fd(), &in_st) != 0 || ::fstat(out.fd(), &out_st) != 0) return io_failure(errno);
    if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        return std::unexpected(AgentError::media_io("input and output are the same file"));
    }
    // Devices and pipes (/dev/null in benchmarks) cannot be truncated and need not be.
    if (S_ISREG(out_st.st_mode) && ::ftruncate(out.fd(), 0) != 0) return io_failure(errno);
    return out;
}

}  // namespace tv::agent::media
