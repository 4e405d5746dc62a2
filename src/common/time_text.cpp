/*
 * Splits a clock time into whole seconds, printed through gmtime_r and strftime, and nanoseconds,
 * appended only when nonzero.
 */
#include "common/time_text.hpp"

#include <ctime>

namespace tv {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns_total / 1000000000LL;
    long long frac = ns_total % 1000000000LL;
    // Division truncates toward zero: half a second before 1970 gives 0 and -500000000, corrected
    // to -1 and 500000000, printed as 23:59:59.5.
    if (frac < 0) {  // before 1970: keep the fraction positive
        frac += 1000000000LL;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm utc{};
    gmtime_r(&tt, &utc);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out(buf);
    if (frac != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%09lld", frac);
        std::string f(digits);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    out.push_back('Z');
    return out;
}

}  // namespace tv
