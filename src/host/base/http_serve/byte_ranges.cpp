#include "host/base/http_serve/byte_ranges.hpp"

#include <limits>
#include <optional>

namespace tv::host::http_serve {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Digits only. A number too large for 64 bits still means "this far or
// further", so it saturates: against any real file it then reads as past the
// end (a first position) or as the whole file (a last position or suffix).
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
    }
    return v;
}

// One "a-b", "a-" or "-n"; nullopt for malformed, a zero-length range for a
// well-formed one that lies wholly past the end.
std::optional<ByteRange> one_range(std::string_view range_text, std::uint64_t size) {
    auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = trim(range_text.substr(0, dash));
    auto last = trim(range_text.substr(dash + 1));
    if (first.empty()) {
        auto n = number(last);
        if (!n) return std::nullopt;
        if (*n > size) *n = size;
        return ByteRange{size - *n, *n};
    }
    auto start = number(first);
    if (!start) return std::nullopt;
    if (*start >= size) return ByteRange{size, 0};
    if (last.empty()) return ByteRange{*start, size - *start};
    auto end = number(last);
    if (!end || *end < *start) return std::nullopt;
    if (*end >= size) *end = size - 1;
    return ByteRange{*start, *end - *start + 1};
}

}  // namespace

RangeSelection select_ranges(std::string_view header, std::uint64_t size) {
    if (header.empty() || size == 0) return {};
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {RangeOutcome::Unsatisfiable, {}};
    header.remove_prefix(kUnit.size());
    RangeSelection out{RangeOutcome::Partial, {}};
    std::uint64_t total = 0;
    std::size_t specs = 0;
    while (true) {
        auto comma = header.find(',');
        auto range_text = trim(header.substr(0, comma));
        if (!range_text.empty()) {
            if (++specs > kMaxRangeParts) return {};
            auto r = one_range(range_text, size);
            if (!r) return {RangeOutcome::Unsatisfiable, {}};
            if (r->length > 0) {
                out.ranges.push_back(*r);
                total += r->length;  // each at most `size`, so this never wraps
                if (total > size) return {};
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (out.ranges.empty()) return {RangeOutcome::Unsatisfiable, {}};
    return out;
}

}  // namespace tv::host::http_serve
