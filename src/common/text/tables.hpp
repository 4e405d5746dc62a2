#pragma once
// The generated tables (see gen/make_tables.cpp). Internal to the decoders.
#include <cstddef>
#include <cstdint>

#include "common/text/encoding.hpp"

namespace tv::text::tables {

struct Label {
    const char* label;  // lower case
    Encoding encoding;
};
extern const Label kLabels[];  // sorted by label
extern const std::size_t kLabelCount;

// Per encoding, in enum order: its 128 code points for bytes 0x80..0xFF (0 =
// none) when it is a single-byte encoding, else null.
extern const std::uint16_t* const kSingleByte[];

// Index code point by pointer; 0 = none. Each has a Size companion.
extern const std::uint16_t kJis0208[];
extern const std::size_t kJis0208Size;
extern const std::uint16_t kJis0212[];
extern const std::size_t kJis0212Size;
extern const std::uint16_t kEucKr[];
extern const std::size_t kEucKrSize;
extern const std::uint16_t kGb18030[];
extern const std::size_t kGb18030Size;
extern const std::uint32_t kBig5[];
extern const std::size_t kBig5Size;

struct Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
extern const Range kGb18030Ranges[];  // ascending by pointer (and code point)
extern const std::size_t kGb18030RangeCount;

}  // namespace tv::text::tables
