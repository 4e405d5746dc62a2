#pragma once
// One running instance per user: the first process holds a lock file and
// listens on a Unix socket beside it; a later launch finds the lock taken and
// hands its arguments and working folder over the socket instead of starting.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace tv::host::shell {

inline constexpr const char* kInstanceId = "cloud.tessivane.desktop";

struct Handover {
    std::vector<std::string> args;  // without the program path
    std::string working_dir;
};

// $XDG_RUNTIME_DIR, else a private per-user folder under /tmp.
Result<std::filesystem::path> instance_runtime_dir();

class InstanceLock {
public:
    // Empty when another process holds the lock.
    static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& dir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Accepts hand-overs on a thread of its own until destroyed; each one is
    // passed to `on_handover` in order of arrival.
    Status listen(std::function<void(Handover)> on_handover);

private:
    InstanceLock(int lock_fd, std::filesystem::path socket_path) : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
    void accept_loop();

    int lock_fd_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    std::function<void(Handover)> on_handover_;
    std::thread thread_;
};

// Sends a hand-over to the running instance and waits for its receipt.
Status send_handover(const std::filesystem::path& dir, const Handover& h);

}  // namespace tv::host::shell
