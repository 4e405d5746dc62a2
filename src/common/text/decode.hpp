#pragma once
// Decoding to UTF-8 with the Encoding Standard's decoders, in its
// "replacement" error mode: every error becomes one U+FFFD and decoding goes
// on, so decoding never fails and the output is always valid UTF-8.
#include <optional>
#include <string>
#include <string_view>

#include "common/text/encoding.hpp"

namespace tv::text {

// The decoder of `e` run over all of `bytes` (a byte order mark is text
// like any other).
std::string decode_without_bom(Encoding e, std::string_view bytes);

// "BOM sniff": UTF-8, UTF-16BE or UTF-16LE when `bytes` starts with that
// byte order mark.
std::optional<Encoding> bom_sniff(std::string_view bytes);

struct Decoded {
    Encoding encoding;  // the one used: the BOM's, else the fallback
    std::string text;
};

// "decode": a byte order mark overrides `fallback` and is dropped.
Decoded decode(std::string_view bytes, Encoding fallback);

}  // namespace tv::text
