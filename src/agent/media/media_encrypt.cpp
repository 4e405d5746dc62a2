/*
 * Encrypts a file under a freshly drawn key and returns that key with the sizes. encrypt_file
 * picks the chunk size and draws the key and nonce prefix; seal_file then writes the header and
 * the sealed chunks. One MediaHeader supplies both the written header and the chunk layout, so a
 * reader recovers exactly the values used for sealing.
 */
#include "agent/media/chunk_cipher.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/file_pair.hpp"
#include "agent/media/media_errors.hpp"
#include "agent/media/media_file.hpp"
#include "agent/media/media_header.hpp"
#include "common/random.hpp"

namespace tv::agent::media {
namespace {

Result<ChunkTotals> seal_file(const std::string& input_path, const std::string& output_path, ByteView key,
                              const MediaHeader& header) {
    // Built before stream_file_pair runs, so a cipher failure creates or truncates no output.
    TV_TRY(cipher, ChunkCipher::create(key, ChunkCipher::Direction::seal));
    return stream_file_pair(input_path, output_path, [&](BufferedReader& in, BufferedWriter& out) -> Result<ChunkTotals> {
        TV_TRY_STATUS(out.write(encode_header(header)));
        return seal_chunks(in, out, *cipher, {header.nonce_prefix, header.chunk_size, 0});
    });
}

}  // namespace

Result<EncryptResult> encrypt_file(const std::string& input_path, const std::string& output_path,
                                   std::uint32_t requested_chunk_size) {
    MediaHeader header;
    header.chunk_size = choose_chunk_size(requested_chunk_size);
    EncryptResult result;
    result.key.resize(kKeySize);
    // Collects the failures of drawing and sealing in one result, so a single branch below wipes
    // the key for each of them.
    auto totals = [&]() -> Result<ChunkTotals> {
        if (auto drawn = random_fill(result.key); !drawn) return fail(media_crypto(drawn.error().text()));
        if (auto drawn = random_fill(header.nonce_prefix); !drawn) return fail(media_crypto(drawn.error().text()));
        return seal_file(input_path, output_path, result.key, header);
    }();
    if (!totals) {
        secure_wipe(result.key);
        return fail(std::move(totals.error()));
    }
    result.alg = kAlgAes256GcmChunked;
    result.chunk_size = header.chunk_size;
    result.plaintext_size = totals->plaintext;
    // 100000 bytes in chunks of 65536 make two chunks, 65552 + 34480 = 100032 stored, and 100048
    // with the header.
    result.ciphertext_size = totals->stored + kHeaderSize;
    return result;  // the key leaves only in the reply
}

}  // namespace tv::agent::media
