// Decrypts a "TVM1" media file with the key its sender shared.
#include "agent/media/media_file.hpp"
#include "agent/ops/ops.hpp"

namespace tv::agent::ops {

Result<DecryptMediaFileResult> decrypt_media_file(DecryptMediaFileRequest<>& request) {
    TV_TRY(r, media::decrypt_file(request.input_path, request.output_path, request.key));
    return DecryptMediaFileResult{.plaintext_size = static_cast<std::int64_t>(r->plaintext_size)};
}

}  // namespace tv::agent::ops
