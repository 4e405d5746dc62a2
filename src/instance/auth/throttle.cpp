/*
 * Counts attempts in a window that opens with a key's first attempt, using the time the caller
 * passes in. An ended window is restarted in place by take, or dropped by prune when a new key
 * finds the table full.
 */
#include "instance/auth/throttle.hpp"

namespace tv::instance {
void Throttle::prune(std::int64_t now_ms) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        it = now_ms - it->second.start >= window_ms_ ? windows_.erase(it) : std::next(it);
    }
}

std::int64_t Throttle::wait(const std::string& key, std::int64_t now_ms) const {
    const auto it = windows_.find(key);
    if (it == windows_.end() || now_ms - it->second.start >= window_ms_) return 0;
    if (it->second.count < per_window_) return 0;
    return window_ms_ - (now_ms - it->second.start);
}

std::int64_t Throttle::take(const std::string& key, std::int64_t now_ms) {
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (windows_.size() >= max_keys_) prune(now_ms);
        if (windows_.size() >= max_keys_) return window_ms_;
        it = windows_.emplace(key, Window{now_ms, 0}).first;
    }
    Window& w = it->second;
    if (now_ms - w.start >= window_ms_) w = Window{now_ms, 0};
    // For a 60000 ms window begun at 1000, a refusal at 21000 returns 60000 - 20000 = 40000.
    if (w.count >= per_window_) return window_ms_ - (now_ms - w.start);
    ++w.count;
    return 0;
}

}  // namespace tv::instance
