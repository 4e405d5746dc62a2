// Time per safety-number computation for two users with ten device keys
// each (32-byte keys, as Ed25519 public keys are).
#include <chrono>
#include <cstdio>
#include <vector>

#include "agent/safety/safety_number.hpp"

int main() {
    std::vector<tv::Bytes> local;
    std::vector<tv::Bytes> remote;
    for (std::uint8_t i = 0; i < 10; ++i) {
        local.emplace_back(32, static_cast<std::uint8_t>(i * 7 + 1));
        remote.emplace_back(32, static_cast<std::uint8_t>(i * 11 + 200));
    }
    constexpr int kRuns = 50;
    std::size_t sink = tv::agent::safety::compute(local, remote).digits.size();  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) sink += tv::agent::safety::compute(local, remote).digits.size();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("safety number, 2 x 10 keys: %.2f ms per call (%d calls, check %zu)\n", took.count() / kRuns, kRuns,
                sink);
    return 0;
}
