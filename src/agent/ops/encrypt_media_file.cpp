// Encrypts a media file into the "TVM1" format under a fresh key.
#include "agent/json_out.hpp"
#include "agent/media/media_file.hpp"
#include "agent/ops/requests.hpp"

namespace tv::agent::ops {

OpResult encrypt_media_file(Fields& f) {
    auto r = media::encrypt_file(f.text("input_path"), f.text("output_path"),
                                 static_cast<std::uint32_t>(f.number("chunk_size")));
    if (!r) return std::unexpected(r.error());
    auto out = JsonObject()
                   .number("alg", r->alg)
                   .number("chunk_size", r->chunk_size)
                   .number("ciphertext_size", r->ciphertext_size)
                   .bytes("key", r->key)
                   .number("plaintext_size", r->plaintext_size)
                   .finish();
    secure_wipe(r->key);
    return out;
}

}  // namespace tv::agent::ops
