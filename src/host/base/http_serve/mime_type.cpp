#include "host/base/http_serve/mime_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <utility>

#include "common/text.hpp"

namespace tv::host::http_serve {
namespace {

// Compiled in rather than read from the system's shared-mime-info, so a type
// never depends on what happens to be installed.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".rtf", "application/rtf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tar", "application/x-tar"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/vnd.rar"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".3gp", "video/3gpp"},
    {".ogv", "video/ogg"},
    {".avi", "video/x-msvideo"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".aac", "audio/aac"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Types a web view opens as a document that can run script. Any XML type
// counts: an XML document may hold XHTML script elements, or name an XSLT
// sheet that writes them.
bool scriptable_type(std::string_view essence) {
    static constexpr std::string_view kTypes[] = {
        "text/html",       "application/xhtml+xml",  "text/xml",           "application/xml",
        "text/xsl",        "text/javascript",        "application/javascript", "application/x-javascript",
        "text/ecmascript", "application/ecmascript", "multipart/related",  "application/x-mimearchive",
        "message/rfc822",  "multipart/x-mixed-replace",
    };
    if (std::ranges::find(kTypes, essence) != std::end(kTypes)) return true;
    return essence.ends_with("+xml") && essence != "image/svg+xml";
}

// The pattern matching of the MIME Sniffing standard. `pattern` and `mask`
// have the same length; a mask byte 0xFF compares exactly, 0xDF ignores
// ASCII case, 0x00 ignores the byte. Leading white space is skipped when
// `skip_space` is set. `terminated` asks for one more byte after the
// pattern, a space or ">" (the end of a tag name).
bool matches(std::string_view in, std::string_view pattern, std::string_view mask, bool skip_space = false,
             bool terminated = false) {
    const std::size_t need = pattern.size() + (terminated ? 1 : 0);
    if (in.size() < need) return false;
    std::size_t s = 0;
    if (skip_space) {
        while (s < in.size() && (in[s] == '\t' || in[s] == '\n' || in[s] == '\f' || in[s] == '\r' || in[s] == ' ')) ++s;
    }
    if (in.size() - s < need) return false;
    for (std::size_t p = 0; p < pattern.size(); ++p, ++s) {
        if ((static_cast<unsigned char>(in[s]) & static_cast<unsigned char>(mask[p])) !=
            static_cast<unsigned char>(pattern[p]))
            return false;
    }
    return !terminated || in[s] == ' ' || in[s] == '>';
}

bool exact(std::string_view in, std::string_view pattern) {
    return matches(in, pattern, std::string(pattern.size(), '\xFF'));
}

// A tag name with the case-insensitive mask: 0xDF on letters, 0xFF elsewhere.
bool html_tag(std::string_view in, std::string_view upper_tag) {
    std::string mask;
    for (char c : upper_tag) mask.push_back(c >= 'A' && c <= 'Z' ? '\xDF' : '\xFF');
    return matches(in, upper_tag, mask, true, true);
}

bool scriptable_html(std::string_view d) {
    static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                                 "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                                 "<BODY", "<BR", "<P", "<!--"};
    return std::ranges::any_of(kTags, [&](std::string_view tag) { return html_tag(d, tag); });
}

std::uint32_t be32(std::string_view d, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
           static_cast<unsigned char>(d[at + 3]);
}

// An "ftyp" box that is wholly present, whose major or one of whose
// compatible brands begins with "mp4".
bool mp4_signature(std::string_view d) {
    if (d.size() < 12) return false;
    const std::uint32_t box = be32(d, 0);
    if (d.size() < box || box % 4 != 0) return false;
    if (d.substr(4, 4) != "ftyp") return false;
    if (d.substr(8, 3) == "mp4") return true;
    for (std::size_t at = 16; at < box; at += 4) {
        if (at + 3 <= d.size() && d.substr(at, 3) == "mp4") return true;
    }
    return false;
}

// The EBML header's DocType element: ID 0x4282, a variable-length size, then
// "webm" (possibly after zero padding), within the first 38 bytes.
bool webm_signature(std::string_view d) {
    if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    for (std::size_t iter = 4; iter < d.size() && iter < 38; ++iter) {
        if (iter + 1 >= d.size() || d.substr(iter, 2) != "\x42\x82") continue;
        iter += 2;
        if (iter >= d.size()) return false;
        // The size's length is told by its first byte's leading zero bits.
        std::size_t size_len = 1;
        for (unsigned mask = 0x80; size_len < 8 && !(static_cast<unsigned char>(d[iter]) & mask); mask >>= 1) {
            ++size_len;
        }
        iter += size_len;
        if (iter + 4 >= d.size()) return false;
        std::size_t at = iter;
        while (at < d.size() && d[at] == '\0') ++at;
        if (d.size() > at + 4 && d.substr(at, 4) == "webm") return true;
    }
    return false;
}

// An MPEG audio Layer III frame header at `s`: the sync bits, a layer, a
// usable bit rate and sample rate. Gives the frame's length, 0 when no
// header is there.
std::size_t mp3_frame_at(std::string_view d, std::size_t s) {
    if (d.size() < s + 4) return 0;
    const auto b1 = static_cast<unsigned char>(d[s + 1]), b2 = static_cast<unsigned char>(d[s + 2]);
    if (static_cast<unsigned char>(d[s]) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
    if (((b1 & 0x06) >> 1) != 1) return 0;  // Layer III
    const unsigned version = (b1 & 0x18) >> 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    if (version == 1) return 0;
    const unsigned rate_index = (b2 & 0xF0) >> 4, freq_index = (b2 & 0x0C) >> 2;
    if (rate_index == 0 || rate_index == 15 || freq_index == 3) return 0;
    static constexpr unsigned kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                               112000, 128000, 160000, 192000, 224000, 256000, 320000};
    static constexpr unsigned kMpeg2Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                               64000, 80000, 96000, 112000, 128000, 144000, 160000};
    static constexpr unsigned kFreq[] = {44100, 48000, 32000};
    const unsigned bitrate = version == 3 ? kMpeg1Rates[rate_index] : kMpeg2Rates[rate_index];
    const unsigned freq = kFreq[freq_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const unsigned scale = version == 3 ? 144 : 72;
    return bitrate * scale / freq + ((b2 & 0x02) >> 1);
}

// Two consecutive frame headers, the second where the first frame ends.
bool mp3_without_id3(std::string_view d) {
    const std::size_t frame = mp3_frame_at(d, 0);
    if (frame < 4 || frame > d.size()) return false;
    return mp3_frame_at(d, frame) != 0;
}

bool is_binary_byte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string mime_by_extension(std::string_view file_name) {
    auto slash = file_name.rfind('/');
    auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    auto ext = lower(base.substr(dot));
    for (auto [e, type] : kByExtension)
        if (e == ext) return std::string(type);
    return "";
}

// The standard's rules for identifying an unknown MIME type, with the
// scriptable types sniffed. Text types name their charset: the encoding a
// byte order mark announces, else UTF-8.
std::string sniff_mime(std::string_view head) {
    const auto d = head.substr(0, std::min<std::size_t>(head.size(), 512));
    if (scriptable_html(d)) return "text/html; charset=utf-8";
    if (matches(d, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true)) return "text/xml; charset=utf-8";
    if (exact(d, "%PDF-")) return "application/pdf";

    if (exact(d, "%!PS-Adobe-")) return "application/postscript";
    if (matches(d, std::string_view("\xFE\xFF\0\0", 4), std::string_view("\xFF\xFF\0\0", 4))) {
        return "text/plain; charset=utf-16be";
    }
    if (matches(d, std::string_view("\xFF\xFE\0\0", 4), std::string_view("\xFF\xFF\0\0", 4))) {
        return "text/plain; charset=utf-16le";
    }
    if (matches(d, std::string_view("\xEF\xBB\xBF\0", 4), std::string_view("\xFF\xFF\xFF\0", 4))) {
        return "text/plain; charset=utf-8";
    }

    // Images.
    if (exact(d, std::string_view("\0\0\x01\0", 4)) || exact(d, std::string_view("\0\0\x02\0", 4))) {
        return "image/x-icon";
    }
    if (exact(d, "BM")) return "image/bmp";
    if (exact(d, "GIF87a") || exact(d, "GIF89a")) return "image/gif";
    const std::string_view riff_mask("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 14);
    if (matches(d, std::string_view("RIFF\0\0\0\0WEBPVP", 14), riff_mask)) return "image/webp";
    if (exact(d, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (exact(d, "\xFF\xD8\xFF")) return "image/jpeg";

    // Audio and video.
    const std::string_view box_mask = riff_mask.substr(0, 12);
    if (matches(d, std::string_view("FORM\0\0\0\0AIFF", 12), box_mask)) return "audio/aiff";
    if (exact(d, "ID3")) return "audio/mpeg";
    if (exact(d, std::string_view("OggS\0", 5))) return "application/ogg";
    if (exact(d, std::string_view("MThd\0\0\0\x06", 8))) return "audio/midi";
    if (matches(d, std::string_view("RIFF\0\0\0\0AVI ", 12), box_mask)) return "video/avi";
    if (matches(d, std::string_view("RIFF\0\0\0\0WAVE", 12), box_mask)) return "audio/wave";
    if (mp4_signature(d)) return "video/mp4";
    if (webm_signature(d)) return "video/webm";
    if (mp3_without_id3(d)) return "audio/mpeg";

    // Web fonts, which the page itself uses.
    if (exact(d, "wOFF")) return "font/woff";
    if (exact(d, "wOF2")) return "font/woff2";

    // Archives.
    if (exact(d, "\x1F\x8B\x08")) return "application/x-gzip";
    if (exact(d, "PK\x03\x04")) return "application/zip";
    if (exact(d, std::string_view("Rar!\x1A\x07\0", 7))) return "application/x-rar-compressed";

    if (std::ranges::none_of(d, [](char c) { return is_binary_byte(static_cast<unsigned char>(c)); })) {
        return "text/plain; charset=utf-8";
    }
    return "application/octet-stream";
}

std::string inert_type(std::string_view type) {
    if (scriptable_type(lower(trim_space(type.substr(0, type.find(';')))))) return "text/plain; charset=utf-8";
    return std::string(type);
}

}  // namespace tv::host::http_serve
