#pragma once
// Waiting for something another thread or process does: `done` is asked
// again every `pause` until it holds or `limit` has passed. A check that
// never holds fails its test instead of hanging it.
#include <chrono>
#include <functional>
#include <thread>

namespace tv::test {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace tv::test
