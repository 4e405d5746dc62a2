#pragma once
// The chunk loops of both directions, between an open reader and writer.
// Each holds two chunk buffers: the current chunk and the look-ahead that
// tells whether the current one is the file's last.
#include <cstdint>
#include <expected>

#include "common/error.hpp"
#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "agent/media/chunk_cipher.hpp"

namespace tv::agent::media {

struct ChunkTotals {
    std::uint64_t plaintext = 0;
    std::uint64_t stored = 0;  // chunk bytes only, header not included
};

struct ChunkLayout {
    NoncePrefix nonce_prefix{};
    std::uint32_t chunk_size = 0;
    // Always 0 in files; tests start near the top to reach the counter limit.
    std::uint32_t first_counter = 0;
};

// Reads plaintext to its end and writes the sealed chunks (no header, no flush).
Result<ChunkTotals> seal_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout);

// Reads stored chunks to the end and writes the verified plaintext (no flush).
Result<ChunkTotals> open_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout);

}  // namespace tv::agent::media
