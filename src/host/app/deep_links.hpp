#pragma once
// The page's deep-link slot: until the page says it listens, the newest link
// waits here (an older one is replaced); afterwards links are sent at once.
// Readiness is never withdrawn, not even by a reload of the page.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tv::host {

class DeepLinks {
public:
    // The link when the page is ready for it now; nullopt when it was kept.
    std::optional<std::string> offer(const std::string& link) {
        std::lock_guard lock(mu_);
        if (ready_) return link;
        pending_ = link;
        return std::nullopt;
    }
    void set_ready() {
        std::lock_guard lock(mu_);
        ready_ = true;
    }
    // The kept link, leaving the slot empty; "" when there is none.
    std::string take() {
        std::lock_guard lock(mu_);
        return std::exchange(pending_, std::string());
    }

private:
    std::mutex mu_;  // never held while calling the shell
    bool ready_ = false;
    std::string pending_;
};

}  // namespace tv::host
