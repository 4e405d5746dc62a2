#include "instance/auth/throttle.hpp"

namespace tv::instance {
namespace {

constexpr std::int64_t kWindowMs = 60'000;

}  // namespace

void Throttle::prune(std::int64_t now_ms) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        it = now_ms - it->second.start >= kWindowMs ? windows_.erase(it) : std::next(it);
    }
}

std::int64_t Throttle::wait(const std::string& key, std::int64_t now_ms) const {
    const auto it = windows_.find(key);
    if (it == windows_.end() || now_ms - it->second.start >= kWindowMs) return 0;
    if (it->second.count < per_minute_) return 0;
    return kWindowMs - (now_ms - it->second.start);
}

std::int64_t Throttle::take(const std::string& key, std::int64_t now_ms) {
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (windows_.size() >= max_keys_) prune(now_ms);
        if (windows_.size() >= max_keys_) return kWindowMs;
        it = windows_.emplace(key, Window{now_ms, 0}).first;
    }
    Window& w = it->second;
    if (now_ms - w.start >= kWindowMs) w = Window{now_ms, 0};
    if (w.count >= per_minute_) return kWindowMs - (now_ms - w.start);
    ++w.count;
    return 0;
}

}  // namespace tv::instance
