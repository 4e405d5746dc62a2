/*
 * Turns an encrypted media file back into plaintext. stream_file_pair opens both files and runs
 * the lambda, which takes the header off the input and leaves the reader at the first chunk for
 * open_chunks. Each chunk is written once it verifies, so a failure further on can leave earlier
 * plaintext in the output.
 */
#include <array>

#include "agent/media/chunk_cipher.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/file_pair.hpp"
#include "agent/media/media_file.hpp"
#include "agent/media/media_header.hpp"

namespace tv::agent::media {

Result<DecryptResult> decrypt_file(const std::string& input_path, const std::string& output_path, ByteView key) {
    // Refused before any file is touched: a bad key must not leave an empty output behind.
    TV_TRY(cipher, ChunkCipher::create(key, ChunkCipher::Direction::open));
    TV_TRY(totals, stream_file_pair(input_path, output_path,
                                    [&](BufferedReader& in, BufferedWriter& out) -> Result<ChunkTotals> {
                                        std::array<std::uint8_t, kHeaderSize> head{};
                                        TV_TRY(got, in.read_full(head));
                                        // Passes on just the bytes read, so a 10-byte input is
                                        // reported as too short instead of being parsed with zero
                                        // fill.
                                        TV_TRY(header, parse_header(std::span(head.data(), *got)));
                                        return open_chunks(in, out, *cipher,
                                                           {header->nonce_prefix, header->chunk_size, 0});
                                    }));
    return DecryptResult{totals->plaintext};
}

}  // namespace tv::agent::media
