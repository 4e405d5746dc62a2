// Decrypts a "TVM1" media file with the key its sender shared.
#include "agent/json_out.hpp"
#include "agent/media/media_file.hpp"
#include "agent/ops/requests.hpp"

namespace tv::agent::ops {

OpResult decrypt_media_file(Fields& f) {
    auto& key = f.bytes("key");
    auto r = media::decrypt_file(f.text("input_path"), f.text("output_path"), key);
    secure_wipe(key);
    if (!r) return std::unexpected(r.error());
    return JsonObject().number("plaintext_size", r->plaintext_size).finish();
}

}  // namespace tv::agent::ops
