#include "agent/media/media_file.hpp"

// Not built yet: every call fails honestly.
namespace tv::agent::media {
std::uint32_t choose_chunk_size(std::uint32_t requested) { return requested == 0 ? kDefaultChunkSize : requested; }
std::expected<EncryptResult, AgentError> encrypt_file(const std::string&, const std::string&, std::uint32_t) {
    return std::unexpected(AgentError::media_crypto("not implemented yet"));
}
std::expected<DecryptResult, AgentError> decrypt_file(const std::string&, const std::string&, ByteView) {
    return std::unexpected(AgentError::media_crypto("not implemented yet"));
}
}  // namespace tv::agent::media
