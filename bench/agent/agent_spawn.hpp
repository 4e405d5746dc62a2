#pragma once
// What the agent benchmarks share: one run of the real program as the host
// makes it, and timing helpers.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tv::bench {

// One run of sealwright with `input` on standard input; returns its output.
std::string run_agent(const std::string& input);

inline double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
std::vector<double> time_runs(int runs, F&& f) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

}  // namespace tv::bench
