// Encrypts a media file into the "TVM1" format under a fresh key.
#include "agent/media/media_file.hpp"
#include "agent/ops/ops.hpp"

namespace tv::agent::ops {

Result<EncryptMediaFileResult> encrypt_media_file(EncryptMediaFileRequest<>& request) {
    TV_TRY(r, media::encrypt_file(request.input_path, request.output_path,
                                  static_cast<std::uint32_t>(request.chunk_size)));
    return EncryptMediaFileResult{.key = std::move(r->key),  // the only copy; wiped once written
                                  .alg = r->alg,
                                  .chunk_size = r->chunk_size,
                                  .plaintext_size = static_cast<std::int64_t>(r->plaintext_size),
                                  .ciphertext_size = static_cast<std::int64_t>(r->ciphertext_size)};
}

}  // namespace tv::agent::ops
