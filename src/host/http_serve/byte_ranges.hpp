#pragma once
// The byte ranges of a "Range" request header, resolved against a file size.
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

// `header` is the Range header's value ("" when absent). Ranges that start
// past the end are dropped; when none is left, or the header is malformed,
// the answer is 416. Ranges that together ask for more than the file (a
// client probing with overlapping ranges) get the whole file instead.
RangeSelection select_ranges(std::string_view header, std::uint64_t size);

}  // namespace tv::host::http_serve
