#include "common/cancel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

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

}  // namespace tv
