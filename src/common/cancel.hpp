#pragma once
// Ending long operations early. An operation takes a CancelView: a test it
// may call at any time, plus descriptors that become readable once the
// source has ended, so a blocking wait (poll) wakes at once instead of
// polling the test. Anything with cancelled() and wake_fd() (the host's
// application context, a CancelToken) can be viewed this way.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tv {

struct CancelView {
    std::function<bool()> ended;  // empty: never ends
    std::vector<int> wake_fds;    // readable once ended; may be empty

    bool cancelled() const { return ended && ended(); }
    // Ends when this one or `other` does.
    CancelView either(const CancelView& other) const;

    // A view of `source`, which must outlive every use of the view.
    template <class Source>
    static CancelView of(const Source& source) {
        CancelView v;
        v.ended = [&source] { return source.cancelled(); };
        if (source.wake_fd() >= 0) v.wake_fds.push_back(source.wake_fd());
        return v;
    }
};

// A cancellation source: cancel() from any thread, any number of times (later
// calls do nothing).
class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    bool cancelled() const;
    int wake_fd() const { return wake_fd_; }
    CancelView view() const { return CancelView::of(*this); }

private:
    std::atomic<bool> cancelled_{false};
    int wake_fd_ = -1;
};

enum class WaitEnd { Ready, Cancelled, Deadline };

// Waits until `fd` is readable (Ready), `cancel` has ended (Cancelled) or
// `deadline` has passed (Deadline), checked in that order.
WaitEnd wait_readable(int fd, const CancelView& cancel,
                      std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace tv
