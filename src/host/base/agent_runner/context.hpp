#pragma once
// A cancellation context for agent runs: it ends when cancelled or when its
// deadline passes, and a run bound to it kills its process then. The
// application keeps one for its whole life (cancelled at shut-down); the
// start-up probe uses one with a ten-second deadline.
#include <atomic>
#include <chrono>
#include <optional>

namespace tv::host::agent_runner {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    Context();  // no deadline; ends only when cancelled
    explicit Context(Clock::duration timeout);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Ends the context; safe from any thread, any number of times.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // Readable once cancel() has been called, for poll().
    int wake_fd() const { return wake_fd_; }

private:
    std::optional<Clock::time_point> deadline_;
    std::atomic<bool> cancelled_{false};
    int wake_fd_ = -1;
};

}  // namespace tv::host::agent_runner
