#pragma once
// Owned POSIX file descriptors for the media operations: opened input,
// created output, closed on every path.
#include <expected>
#include <string>

#include "agent/agent_error.hpp"

namespace tv::agent::media {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int fd() const { return fd_; }
    // Closes now and reports the failure (a written file's last error may
    // only surface here); the destructor closes silently on failure paths.
    std::expected<void, AgentError> close();

private:
    int fd_ = -1;
};

std::expected<FileHandle, AgentError> open_input(const std::string& path);

// Creates (or truncates) the output. Refuses when it names the same file as
// `input`: truncating it would destroy the data before it is read.
std::expected<FileHandle, AgentError> create_output(const std::string& path, const FileHandle& input);

}  // namespace tv::agent::media
