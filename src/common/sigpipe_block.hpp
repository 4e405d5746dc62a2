#pragma once
// Writing to a socket or pipe whose reader has gone raises SIGPIPE in the
// writing thread, which ends the process by default. Some writers cannot be
// told not to (TLS libraries writing to a socket); while one of these guards
// lives, the signal is blocked in this thread, and a pending one is swallowed
// before the old mask comes back.
#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace tv {

class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeBlock() {
        const timespec zero{};
        while (sigtimedwait(&set_, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t set_{};
    sigset_t old_{};
};

}  // namespace tv
