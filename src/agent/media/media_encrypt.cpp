#include <utility>

#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "agent/media/chunk_cipher.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/file_handle.hpp"
#include "agent/media/media_file.hpp"
#include "agent/media/media_header.hpp"
#include "common/random.hpp"

namespace tv::agent::media {

namespace {

std::expected<ChunkTotals, AgentError> encrypt_to(const std::string& input_path, const std::string& output_path,
                                                  ByteView key, const MediaHeader& header) {
    auto cipher = ChunkCipher::create(key, ChunkCipher::Direction::seal);
    if (!cipher) return std::unexpected(cipher.error());
    // Input first: when it cannot be opened, no output file appears.
    auto input = open_input(input_path);
    if (!input) return std::unexpected(input.error());
    auto output = create_output(output_path, *input);
    if (!output) return std::unexpected(output.error());

    ChunkTotals totals;
    {
        BufferedReader reader(input->fd());
        BufferedWriter writer(output->fd());
        const auto head = encode_header(header);
        if (auto st = writer.write(head); !st) return std::unexpected(st.error());
        auto sealed = seal_chunks(reader, writer, *cipher, {header.nonce_prefix, header.chunk_size, 0});
        if (!sealed) return sealed;
        if (auto st = writer.flush(); !st) return std::unexpected(st.error());
        totals = *sealed;
    }
    if (auto st = output->close(); !st) return std::unexpected(st.error());
    totals.stored += kHeaderSize;
    return totals;
}

}  // namespace

std::expected<EncryptResult, AgentError> encrypt_file(const std::string& input_path, const std::string& output_path,
                                                      std::uint32_t requested_chunk_size) {
    MediaHeader header;
    header.chunk_size = choose_chunk_size(requested_chunk_size);
    Bytes key(kKeySize);
    auto drawn = random_fill(key);
    if (drawn) drawn = random_fill(header.nonce_prefix);
    if (!drawn) {
        secure_wipe(key);
        return std::unexpected(AgentError::media_crypto(drawn.error().text()));
    }

    auto totals = encrypt_to(input_path, output_path, key, header);
    if (!totals) {
        secure_wipe(key);
        return std::unexpected(totals.error());
    }
    EncryptResult result;
    result.key = std::move(key);  // leaves only in the reply
    result.alg = kAlgAes256GcmChunked;
    result.chunk_size = header.chunk_size;
    result.plaintext_size = totals->plaintext;
    result.ciphertext_size = totals->stored;
    return result;
}

}  // namespace tv::agent::media
