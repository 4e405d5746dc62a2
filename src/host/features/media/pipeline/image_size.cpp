#include "host/features/media/pipeline/image_size.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace tv::host::media_pipeline {
namespace {

// Reads up to n bytes at an offset; fewer at the end of the data.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t n)>;

// How far into a JPEG we look for its frame header: past any EXIF block and
// embedded thumbnail, without reading a whole file that has no frame header.
constexpr std::uint64_t kJpegScanLimit = 4u << 20;

std::uint32_t be16(const std::string& s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 8) |
           static_cast<unsigned char>(s[at + 1]);
}
std::uint32_t be32(const std::string& s, std::size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }
std::uint32_t le16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8);
}

std::uint32_t crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The first chunk must be a well-formed IHDR with a valid checksum and a
// bit depth the colour type allows.
Dimensions png(const ReadAt& read) {
    const std::string h = read(8, 8 + 13 + 4);
    if (h.size() < 25 || be32(h, 0) != 13 || h.compare(4, 4, "IHDR") != 0) return {};
    if (crc32(std::string_view(h).substr(4, 17)) != be32(h, 21)) return {};
    const auto w = static_cast<std::int32_t>(be32(h, 8)), ht = static_cast<std::int32_t>(be32(h, 12));
    if (w <= 0 || ht <= 0) return {};
    const unsigned depth = static_cast<unsigned char>(h[16]), colour = static_cast<unsigned char>(h[17]);
    bool ok = false;
    switch (colour) {
        case 0: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2: case 4: case 6: ok = depth == 8 || depth == 16; break;
        default: break;
    }
    return ok ? Dimensions{w, ht} : Dimensions{};
}

// Walks the marker segments to the first frame header. Baseline, extended
// and progressive frames (SOF0-2) are the ones image decoders read; any other
// coding, or the scan starting first, counts as unknown.
Dimensions jpeg(const ReadAt& read) {
    std::uint64_t at = 2;
    while (at < kJpegScanLimit) {
        std::string m = read(at, 2);
        if (m.size() < 2 || static_cast<unsigned char>(m[0]) != 0xFF) return {};
        // Fill bytes: any number of 0xFF before the marker code.
        while (static_cast<unsigned char>(m[1]) == 0xFF) {
            ++at;
            m = read(at, 2);
            if (m.size() < 2) return {};
        }
        const unsigned marker = static_cast<unsigned char>(m[1]);
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return {};
        const std::string len_bytes = read(at, 2);
        if (len_bytes.size() < 2) return {};
        const std::uint32_t len = be16(len_bytes, 0);
        if (len < 2) return {};
        if (marker >= 0xC0 && marker <= 0xC2) {
            const std::string sof = read(at + 2, 6);
            if (len < 8 || sof.size() < 6) return {};
            const unsigned components = static_cast<unsigned char>(sof[5]);
            if (components != 1 && components != 3 && components != 4) return {};
            if (len != 8 + 3 * components) return {};
            return {static_cast<int>(be16(sof, 3)), static_cast<int>(be16(sof, 1))};
        }
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return {};
        at += len;
    }
    return {};
}

// The logical screen: 13 bytes of header and descriptor, then the global
// colour table when the descriptor announces one.
Dimensions gif(const ReadAt& read) {
    const std::string h = read(0, 13);
    if (h.size() < 13) return {};
    const unsigned flags = static_cast<unsigned char>(h[10]);
    if (flags & 0x80) {
        const std::size_t table = 3u << ((flags & 7) + 1);
        if (read(13, table).size() < table) return {};
    }
    return {static_cast<int>(le16(h, 6)), static_cast<int>(le16(h, 8))};
}

Dimensions dimensions(const ReadAt& read) {
    const std::string magic = read(0, 8);
    if (magic == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png(read);
    if (magic.size() >= 2 && magic.compare(0, 2, "\xFF\xD8") == 0) return jpeg(read);
    if (magic.size() >= 6 && (magic.compare(0, 6, "GIF87a") == 0 || magic.compare(0, 6, "GIF89a") == 0)) {
        return gif(read);
    }
    return {};
}

}  // namespace

Dimensions image_dimensions_of(std::string_view head) {
    return dimensions([head](std::uint64_t offset, std::size_t n) {
        if (offset >= head.size()) return std::string();
        return std::string(head.substr(static_cast<std::size_t>(offset), n));
    });
}

Dimensions image_dimensions(const std::filesystem::path& path, std::string_view mime) {
    if (!mime.starts_with("image/")) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const Dimensions d = dimensions([fd](std::uint64_t offset, std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    });
    ::close(fd);
    return d;
}

}  // namespace tv::host::media_pipeline
