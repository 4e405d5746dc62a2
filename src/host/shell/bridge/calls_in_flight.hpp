#pragma once
// The page's calls that are running, so shut-down can stop taking new ones
// and wait for those already running before anything they use goes away.
// Shared (by pointer) with the threads that run the calls, so it outlives
// whichever of them ends last.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tv::host::shell {

class CallsInFlight {
public:
    // Counts a call in; false once closed (the call must not start).
    bool enter() {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        ++running_;
        return true;
    }
    void leave() {
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
    }
    // No call starts from now on.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    // Waits up to `bound` for the running calls to end; true when none runs.
    bool wait_idle(std::chrono::milliseconds bound) {
        std::unique_lock lock(mu_);
        return idle_.wait_for(lock, bound, [&] { return running_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    bool closed_ = false;
};

}  // namespace tv::host::shell
