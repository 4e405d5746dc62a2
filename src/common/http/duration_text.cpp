/*
 * Renders a signed nanosecond count as text, picking the unit by magnitude and working on the
 * absolute value, with the sign put back at the end.
 */
#include "common/http/duration_text.hpp"

#include <cstdint>

namespace tv::http {

namespace {

// `value` / 10^digits with the fraction's trailing zeros (and a bare point) dropped.
std::string decimal(std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string out = std::to_string(value / scale);
    std::uint64_t frac = value % scale;
    if (frac == 0) return out;
    std::string f = std::to_string(frac);
    // Restores the zeros the integer conversion lost: 1050 with 3 digits leaves 50, padded to
    // "050" and trimmed to "05", giving "1.05".
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    return out + "." + f;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
    const bool negative = d.count() < 0;
    // Adding 1 before negating keeps the smallest count from overflowing, as its magnitude does
    // not fit the signed type.
    const std::uint64_t ns = negative ? static_cast<std::uint64_t>(-(d.count() + 1)) + 1
                                      : static_cast<std::uint64_t>(d.count());
    std::string out;
    if (ns == 0) {
        out = "0s";
    } else if (ns < 1'000) {
        out = std::to_string(ns) + "ns";
    } else if (ns < 1'000'000) {
        out = decimal(ns, 3) + "\u00b5s";
    } else if (ns < 1'000'000'000) {
        out = decimal(ns, 6) + "ms";
    } else {
        const std::uint64_t total_s = ns / 1'000'000'000;
        const std::uint64_t h = total_s / 3600;
        const std::uint64_t m = (total_s / 60) % 60;
        // The seconds keep their fraction: 90500000000 ns leaves 30500000000 after one minute, so
        // "1m30.5s".
        const std::uint64_t s_ns = ns - (h * 3600 + m * 60) * 1'000'000'000;
        if (h > 0) out += std::to_string(h) + "h";
        if (h > 0 || m > 0) out += std::to_string(m) + "m";
        out += decimal(s_ns, 9) + "s";
    }
    return negative ? "-" + out : out;
}

}  // namespace tv::http
