/*
 * Converts between time_t and the text dates of HTTP headers, working in UTC in both directions so
 * the host's time zone plays no part.
 */
#include "host/base/http_serve/http_date.hpp"

#include <array>
#include <string>

namespace tv::host::http_serve {

std::string format_http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // strftime's %a/%b follow the locale; HTTP wants the English names.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    std::string s(text);
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
        std::tm tm{};
        const char* end = strptime(s.c_str(), format, &tm);
        // A match must also use up the whole text, so trailing characters make a format fail and
        // the next one is tried. timegm reads the fields as UTC, where mktime would apply the
        // local zone.
        if (end && *end == '\0') return timegm(&tm);
    }
    return std::nullopt;
}

}  // namespace tv::host::http_serve
