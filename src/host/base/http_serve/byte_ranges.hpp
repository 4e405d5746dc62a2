#pragma once
// The byte ranges of a "Range" request header, resolved against a file size.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tv::host::http_serve {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

enum class RangeOutcome {
    Whole,          // no usable range: serve the whole file with 200
    Partial,        // serve `ranges` with 206
    Unsatisfiable,  // answer 416
};

struct RangeSelection {
    RangeOutcome outcome = RangeOutcome::Whole;
    std::vector<ByteRange> ranges;
};

// The most ranges one request may name. Players and downloads ask for one
// range at a time; a longer list only multiplies the parts (each with its
// own headers and file read) that one request costs.
inline constexpr std::size_t kMaxRangeParts = 16;

// `header` is the Range header's value ("" when absent). Ranges that start
// past the end are dropped; when none is left, or the header is malformed,
// the answer is 416. The header is ignored, and the whole file served, when
// it names more than kMaxRangeParts ranges (a client that asked for all
// those bytes still gets every one of them, where a 416 would fail it
// outright), when its ranges together ask for more than the file (a client
// probing with overlapping ranges), and for an empty file (which has no
// byte a range could select, and no way to say so in a Content-Range).
RangeSelection select_ranges(std::string_view header, std::uint64_t size);

}  // namespace tv::host::http_serve
