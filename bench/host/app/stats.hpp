#pragma once
// Samples of one measured step, kept as wall time and CPU time in
// microseconds. On a machine whose cores are shared with other work the wall
// figures mostly measure the scheduler; the CPU figures are the steadier ones.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tv::bench {

// Where CPU time is read from.
enum class CpuScope {
    kThread,              // this thread only (the step runs no other thread or process)
    kProcessAndChildren,  // the whole process plus the children it has waited for
};

struct Samples {
    std::vector<double> wall_us;
    std::vector<double> cpu_us;
};

double percentile(std::vector<double> v, double p);

// Measures one run of a step: construct, run the step, then stop().
class Stopwatch {
public:
    explicit Stopwatch(CpuScope scope) : scope_(scope) {
        cpu0_ = cpu_now();
        ::clock_gettime(CLOCK_MONOTONIC, &wall0_);
    }
    void stop(Samples& into) const {
        timespec wall1{};
        ::clock_gettime(CLOCK_MONOTONIC, &wall1);
        const double cpu1 = cpu_now();
        into.wall_us.push_back(static_cast<double>(wall1.tv_sec - wall0_.tv_sec) * 1e6 +
                               static_cast<double>(wall1.tv_nsec - wall0_.tv_nsec) / 1e3);
        into.cpu_us.push_back(cpu1 - cpu0_);
    }

private:
    double cpu_now() const {
        if (scope_ == CpuScope::kThread) {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
        }
        double total = 0;
        for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
            rusage u{};
            ::getrusage(who, &u);
            total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        }
        return total;
    }

    CpuScope scope_;
    double cpu0_ = 0;
    timespec wall0_{};
};

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace tv::bench
