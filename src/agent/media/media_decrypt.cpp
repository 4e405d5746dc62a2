#include <array>

#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "agent/media/chunk_cipher.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/file_handle.hpp"
#include "agent/media/media_file.hpp"
#include "agent/media/media_header.hpp"

namespace tv::agent::media {

std::expected<DecryptResult, AgentError> decrypt_file(const std::string& input_path, const std::string& output_path,
                                                      ByteView key) {
    // Refused before any file is touched: a bad key must not leave an empty output behind.
    auto cipher = ChunkCipher::create(key, ChunkCipher::Direction::open);
    if (!cipher) return std::unexpected(cipher.error());
    auto input = open_input(input_path);
    if (!input) return std::unexpected(input.error());
    auto output = create_output(output_path, *input);
    if (!output) return std::unexpected(output.error());

    ChunkTotals totals;
    {
        BufferedReader reader(input->fd());
        BufferedWriter writer(output->fd());
        std::array<std::uint8_t, kHeaderSize> head{};
        auto got = reader.read_full(head);
        if (!got) return std::unexpected(got.error());
        auto header = parse_header(std::span<const std::uint8_t>(head.data(), *got));
        if (!header) return std::unexpected(header.error());
        auto opened = open_chunks(reader, writer, *cipher, {header->nonce_prefix, header->chunk_size, 0});
        if (!opened) return std::unexpected(opened.error());
        if (auto st = writer.flush(); !st) return std::unexpected(st.error());
        totals = *opened;
    }
    if (auto st = output->close(); !st) return std::unexpected(st.error());
    return DecryptResult{totals.plaintext};
}

}  // namespace tv::agent::media
