/*
 * Pairs a cancelled flag with an eventfd, so that cancel() also wakes a thread waiting in poll().
 */
#include "host/base/agent_runner/context.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tv::host::agent_runner {

Context::Context() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Context::Context(Clock::duration timeout) : Context() { deadline_ = Clock::now() + timeout; }

Context::~Context() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Context::cancel() {
    // Only the first caller gets past the exchange, so repeated calls write to the eventfd once at
    // most.
    if (cancelled_.exchange(true)) return;
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

}  // namespace tv::host::agent_runner
