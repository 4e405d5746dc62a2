#pragma once
// Attempts per key (an address, a user name) in a fixed window (a minute
// unless said otherwise). A key
// over its allowance waits for the window to end; nothing is ever locked
// for longer. The table is bounded: when full, windows that ended are
// dropped first, and a new key that still finds no room is refused.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tv::instance {

class Throttle {
public:
    explicit Throttle(std::int64_t per_window, std::int64_t window_ms = 60'000, std::size_t max_keys = 100000)
        : per_window_(per_window), window_ms_(window_ms), max_keys_(max_keys) {}

    // Counts one attempt for `key`; 0 when allowed, else the milliseconds
    // until the key may try again.
    std::int64_t take(const std::string& key, std::int64_t now_ms);
    // Milliseconds until `key` may try again, without counting (0: now).
    std::int64_t wait(const std::string& key, std::int64_t now_ms) const;

private:
    struct Window {
        std::int64_t start = 0;
        std::int64_t count = 0;
    };
    void prune(std::int64_t now_ms);

    std::int64_t per_window_;
    std::int64_t window_ms_;
    std::size_t max_keys_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace tv::instance
