#pragma once
// Which encoding an HTML document is in, as the HTML Standard sniffs it from
// bytes: the byte order mark, the transport's charset, the prescan of the
// document's start for a <meta> declaration, and last a guess.
#include <optional>
#include <string_view>

#include "common/text/encoding.hpp"

namespace tv::text {

// How many bytes of a document the prescan and the guess look at.
inline constexpr std::size_t kSniffLength = 1024;

// "Prescan a byte stream to determine its encoding" over all of `bytes`,
// with its "get an XML encoding" fallback when the bytes run out. UTF-16
// declared in a <meta> gives UTF-8, x-user-defined gives windows-1252.
std::optional<Encoding> prescan(std::string_view bytes);

// "Extracting a character encoding from a meta element": the charset named in
// a content attribute such as "text/html; charset=utf-8".
std::optional<Encoding> encoding_from_meta_content(std::string_view s);

enum class SniffSource { ByteOrderMark, Transport, Prescan, Utf8Content, Default };

struct Sniffed {
    Encoding encoding;
    SniffSource source;
};

// In order: a byte order mark; `transport_charset` (the Content-Type's
// charset parameter, "" when none) if it names a known encoding; the prescan
// of the first kSniffLength bytes; UTF-8 when those bytes hold non-ASCII bytes
// that are all valid UTF-8 (a sequence cut off at the end of the window does
// not count against it); else windows-1252.
Sniffed sniff_html_encoding(std::string_view bytes, std::string_view transport_charset);

}  // namespace tv::text
