/*
 * Joins cancellation sources and waits on a descriptor that such a source can interrupt. A token
 * sets its flag before it writes to its eventfd, so a waiter woken by the descriptor finds
 * cancelled() already true. Nothing here reads the eventfd, so it stays readable for every later
 * wait.
 */
#include "common/cancel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tv {

CancelView CancelView::either(const CancelView& other) const {
    CancelView v;
    if (!ended) {
        v.ended = other.ended;
    } else if (!other.ended) {
        v.ended = ended;
    } else {
        v.ended = [a = ended, b = other.ended] { return a() || b(); };
    }
    v.wake_fds = wake_fds;
    v.wake_fds.insert(v.wake_fds.end(), other.wake_fds.begin(), other.wake_fds.end());
    return v;
}

CancelToken::CancelToken() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void CancelToken::cancel() {
    if (cancelled_.exchange(true)) return;
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

bool CancelToken::cancelled() const { return cancelled_.load(); }

WaitEnd wait_readable(int fd, const CancelView& cancel, std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    std::vector<pollfd> fds;
    fds.push_back({fd, POLLIN, 0});
    for (int w : cancel.wake_fds) fds.push_back({w, POLLIN, 0});
    for (;;) {
        // Polled alone and without waiting, so that data already there wins over a cancellation or
        // deadline that came at the same time.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) return WaitEnd::Ready;
        if (cancel.cancelled()) return WaitEnd::Cancelled;
        const auto now = steady_clock::now();
        if (deadline && now >= *deadline) return WaitEnd::Deadline;
        // A view without wake-up descriptors is only noticed by testing it.
        auto wait = milliseconds(cancel.ended && cancel.wake_fds.empty() ? 50 : 1000);
        // Rounded up: 0.4 ms cut to 0 would make poll return at once and the loop spin until the
        // deadline.
        if (deadline) wait = std::min(wait, ceil<milliseconds>(*deadline - now));
        for (auto& p : fds) p.revents = 0;
        ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    }
}

}  // namespace tv
