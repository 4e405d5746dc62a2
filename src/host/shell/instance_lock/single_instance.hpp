#pragma once
// One running instance per user: the first process holds a lock file and
// listens on a Unix socket beside it; a later launch finds the lock taken and
// hands its arguments and working folder over the socket instead of starting.
// The lock is held until the holder's shut-down has finished; once shut-down
// begins the socket goes away, and a later launch waits for the lock instead.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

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

    // Accepts hand-overs on a thread of its own, one at a time in order of
    // arrival, until stop_listening(). Each goes to `take`; the launch that
    // sent it is acknowledged only when `take` returns true (the hand-over
    // is then delivered for good), otherwise its connection is closed
    // without a receipt and it tries again.
    Status listen(std::function<bool(Handover)> take);
    // No more hand-overs: the socket is closed and removed, the lock stays
    // held. Whatever `take` is waiting for must have been released first.
    void stop_listening();

private:
    InstanceLock(UniqueFd lock_fd, std::filesystem::path socket_path)
        : lock_fd_(std::move(lock_fd)), socket_path_(std::move(socket_path)) {}
    void accept_loop();

    UniqueFd lock_fd_;
    UniqueFd listen_fd_;
    PipeFds wake_;
    std::filesystem::path socket_path_;
    std::function<bool(Handover)> take_;
    std::thread thread_;
};

// Becomes the running instance, or hands `h` over to the one running. An
// empty lock means the hand-over was acknowledged. While the running
// instance is not taking hand-overs (still starting, or shutting down) the
// launch tries again for up to `patience`: once that instance has exited the
// lock is free and this launch starts on its own.
Result<std::unique_ptr<InstanceLock>> claim_instance(const std::filesystem::path& dir, const Handover& h,
                                                      std::chrono::milliseconds patience);

}  // namespace tv::host::shell
