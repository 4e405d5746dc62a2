#pragma once
// The encodings of the WHATWG Encoding Standard and their labels. The list is
// generated from the standard's own encodings.json at build time, so every
// encoding and every label it names is here, and nothing else.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv::text {

enum class Encoding : std::uint8_t {
#define TV_ENCODING(id, name) id,
#include "common/text/encodings.inc"
#undef TV_ENCODING
};

inline constexpr std::size_t kEncodingCount = 0
#define TV_ENCODING(id, name) +1
#include "common/text/encodings.inc"
#undef TV_ENCODING
    ;

// "get an encoding": the label with ASCII white space trimmed, matched
// without regard to ASCII case; nothing for an unknown label.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The encoding's name as the standard writes it ("UTF-8", "Shift_JIS").
std::string_view encoding_name(Encoding e);

}  // namespace tv::text
