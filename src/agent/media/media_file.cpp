/*
 * Settles the chunk size for encryption: 1000 becomes 4096, while 70000 stays as it is.
 */
#include "agent/media/media_file.hpp"

#include <algorithm>

namespace tv::agent::media {

std::uint32_t choose_chunk_size(std::uint32_t requested) {
    // Tested before the clamp, which would turn 0 into the minimum.
    if (requested == 0) return kDefaultChunkSize;
    return std::clamp(requested, kMinChunkSize, kMaxChunkSize);
}

}  // namespace tv::agent::media
