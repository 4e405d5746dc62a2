#pragma once
// The daily check's timer: ticks fall every `period` after the moment the
// timer started. A check (and its dialog) may outlast a tick; the loop then
// takes one tick at once when it is free again and drops the others, so
// missed ticks are never made up one by one.
#include <chrono>

namespace tv::host::update {

using Clock = std::chrono::steady_clock;

struct Tick {
    Clock::time_point at;    // when to run the next check
    Clock::time_point slot;  // the timer tick that check stands for
};

// The next check after the one for `slot` ended at `now`.
inline Tick next_tick(Clock::time_point slot, Clock::duration period, Clock::time_point now) {
    const Clock::time_point following = slot + period;
    if (now < following) return {following, following};
    const auto passed = (now - slot) / period;  // ticks that fell meanwhile, at least one
    return {now, slot + passed * period};
}

}  // namespace tv::host::update
