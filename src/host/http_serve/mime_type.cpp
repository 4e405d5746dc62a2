/*
 * Maps files to content types in two independent ways that share no state. By name, the last
 * suffix of the last path component is lower-cased and looked up in a constant table, and "" means
 * no match. By content, the first bytes are tested for an HTML opening, then for known signatures
 * at fixed offsets, and last for control bytes that rule out plain text. The content path ends in
 * a fallback, so it yields a type even for empty input.
 */
#include "host/http_serve/mime_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tv::host::http_serve {
namespace {

// Keys must be lower case and include the dot, because the lookup lower-cases the file's suffix
// and compares it whole. The array's size must grow with each added pair, or the initialiser no
// longer compiles.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kByExtension{{
    {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
    {".map", "application/json"},           {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},    {".svg", "image/svg+xml"},
    {".png", "image/png"},                  {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
    {".webp", "image/webp"},                {".avif", "image/avif"},
    {".ico", "image/vnd.microsoft.icon"},   {".bmp", "image/bmp"},
    {".woff", "font/woff"},                 {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},                   {".otf", "font/otf"},
    {".wasm", "application/wasm"},          {".pdf", "application/pdf"},
    {".zip", "application/zip"},            {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},                  {".webm", "video/webm"},
    {".mov", "video/quicktime"},            {".ogv", "video/ogg"},
    {".mp3", "audio/mpeg"},                 {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},                  {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},                 {".wav", "audio/wav"},
    {".flac", "audio/flac"},                {".aac", "audio/aac"},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7F can be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only the data is lower-cased, so `prefix` must already be lower case or it can never match.
bool starts_with_ci(std::string_view data, std::string_view prefix) {
    if (data.size() < prefix.size()) return false;
    return lower(data.substr(0, prefix.size())) == prefix;
}

// Markup openings that make a document HTML, after leading white space; the
// tag must end in a space or ">" so that e.g. "<bodyx" does not count.
bool looks_like_html(std::string_view d) {
    constexpr std::array<std::string_view, 17> tags{"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1",
                                                    "<div", "<font", "<table", "<a", "<style", "<title", "<b",
                                                    "<body", "<br", "<p", "<!--"};
    while (!d.empty() && (d.front() == ' ' || d.front() == '\t' || d.front() == '\n' || d.front() == '\r' ||
                          d.front() == '\f'))
        d.remove_prefix(1);
    for (auto tag : tags) {
        // A tag that is only the start of a longer one does no harm: "<body>" passes "<b" here,
        // fails the terminator test below on "o", and matches later at "<body".
        if (!starts_with_ci(d, tag)) continue;
        // A comment opening needs no terminator, so "<!--x" counts as well.
        if (tag == "<!--") return true;
        if (d.size() > tag.size() && (d[tag.size()] == ' ' || d[tag.size()] == '>')) return true;
    }
    return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may hold
// them. Bytes from 0x20 up, including those above 0x7F, count as text, so UTF-8 passes.
bool is_binary_byte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string mime_by_extension(std::string_view file_name) {
    // The directory part is cut first so that a dot in it is not taken for an extension:
    // "a.js/readme" has none.
    auto slash = file_name.rfind('/');
    auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    // Only the last suffix counts: "PHOTO.JPG" gives ".jpg" and so image/jpeg, while "a.tar.gz"
    // gives ".gz", which is not in the table.
    auto ext = lower(base.substr(dot));
    for (auto [e, type] : kByExtension)
        if (e == ext) return std::string(type);
    return "";
}

std::string sniff_mime(std::string_view head) {
    auto d = head.substr(0, std::min<std::size_t>(head.size(), 512));
    // The size test comes first, so input too short for a signature is a plain mismatch and substr
    // never gets an offset past the end.
    auto has = [&](std::size_t at, std::string_view sig) { return d.size() >= at + sig.size() && d.substr(at, sig.size()) == sig; };
    if (looks_like_html(d)) return "text/html; charset=utf-8";
    if (has(0, "%PDF-")) return "application/pdf";
    if (has(0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (has(0, "\xff\xd8\xff")) return "image/jpeg";
    if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
    // RIFF is a shared container: bytes 4 to 7 hold a size that varies, and the format name
    // follows at offset 8.
    if (has(0, "RIFF") && has(8, "WEBPVP")) return "image/webp";
    if (has(0, "RIFF") && has(8, "WAVE")) return "audio/wave";
    if (has(0, "RIFF") && has(8, "AVI ")) return "video/avi";
    if (has(0, "BM")) return "image/bmp";
    // The explicit length is needed: a view made from the bare literal would stop at the first
    // zero byte, be empty and match everything.
    if (has(0, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (has(0, "\x1a\x45\xdf\xa3")) return "video/webm";
    if (has(0, "OggS\x00")) return "application/ogg";
    if (has(0, "ID3")) return "audio/mpeg";
    if (has(0, "fLaC")) return "audio/flac";
    // The four bytes before "ftyp" are the box's size, which varies, so they are skipped.
    if (has(4, "ftyp")) return "video/mp4";
    if (has(0, "PK\x03\x04")) return "application/zip";
    if (has(0, "\x1f\x8b\x08")) return "application/x-gzip";
    if (has(0, "wOFF")) return "font/woff";
    if (has(0, "wOF2")) return "font/woff2";
    // A UTF-8 byte order mark settles the matter before the control byte scan below.
    if (has(0, "\xef\xbb\xbf")) return "text/plain; charset=utf-8";
    // The scan comes after the signatures because many binary formats would fail it: PNG's own
    // signature holds 0x1A.
    for (unsigned char c : d)
        if (is_binary_byte(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace tv::host::http_serve
