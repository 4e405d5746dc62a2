/*
 * Converts between MediaHeader and its fixed byte layout: magic at 0, algorithm at 4, chunk size
 * at 5 to 8, nonce prefix at 9 to 15. encode_header and parse_header must agree on these offsets.
 * Only parsing checks the chunk size range; encoding writes what it is given.
 */
#include "agent/media/media_header.hpp"

#include "agent/media/media_errors.hpp"
#include <string>

#include "agent/media/media_file.hpp"

namespace tv::agent::media {

namespace {
constexpr std::array<std::uint8_t, 4> kMagic{'T', 'V', 'M', '1'};
}

std::array<std::uint8_t, kHeaderSize> encode_header(const MediaHeader& header) {
    std::array<std::uint8_t, kHeaderSize> out{};
    for (std::size_t i = 0; i < kMagic.size(); ++i) out[i] = kMagic[i];
    out[4] = kAlgAes256GcmChunked;
    // 65536 is stored as 00 01 00 00.
    out[5] = static_cast<std::uint8_t>(header.chunk_size >> 24);
    out[6] = static_cast<std::uint8_t>(header.chunk_size >> 16);
    out[7] = static_cast<std::uint8_t>(header.chunk_size >> 8);
    out[8] = static_cast<std::uint8_t>(header.chunk_size);
    for (std::size_t i = 0; i < kNoncePrefixSize; ++i) out[9 + i] = header.nonce_prefix[i];
    return out;
}

Result<MediaHeader> parse_header(std::span<const std::uint8_t> gathered) {
    // Comes first because the checks below index up to byte 15.
    if (gathered.size() < kHeaderSize) {
        return fail(media_crypto(kTooShortForHeader));
    }
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
        if (gathered[i] != kMagic[i]) return fail(media_crypto(kBadMagic));
    }
    if (gathered[4] != kAlgAes256GcmChunked) {
        return fail(media_crypto("unsupported media alg: " + std::to_string(gathered[4])));
    }
    MediaHeader h;
    // Widened before shifting, as a plain byte promotes to signed int and 0x80 or more would reach
    // its sign bit.
    h.chunk_size = std::uint32_t{gathered[5]} << 24 | std::uint32_t{gathered[6]} << 16 |
                   std::uint32_t{gathered[7]} << 8 | std::uint32_t{gathered[8]};
    // open_chunks sizes its two buffers from this value, so the bound also limits what a file can
    // make it allocate.
    if (h.chunk_size < kMinChunkSize || h.chunk_size > kMaxChunkSize) {
        return fail(media_crypto(kChunkSizeOutOfRange));
    }
    for (std::size_t i = 0; i < kNoncePrefixSize; ++i) h.nonce_prefix[i] = gathered[9 + i];
    return h;
}

}  // namespace tv::agent::media
