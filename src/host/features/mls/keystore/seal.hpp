#pragma once
// Sealing of state blobs at rest: AES-256-GCM under the per-user sealing key.
//
//   "TVK1" | 12-byte random nonce | ciphertext | 16-byte tag
//
// The magic doubles as the associated data, so a sealed file cannot be
// mistaken for (or turned into) anything else. It never begins with "[",
// which marks the unsealed blobs of earlier releases.
#include <initializer_list>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::keystore {

inline constexpr std::string_view kSealMagic = "TVK1";
inline constexpr std::size_t kSealKeyBytes = 32;
// What sealing adds to the plaintext: the nonce and the tag.
inline constexpr std::size_t kSealOverhead = 12 + 16;

bool looks_sealed(ByteView data);
Result<Bytes> seal(ByteView key, ByteView plaintext);
// Fails without revealing anything about the content when the data is not
// sealed, truncated, damaged or sealed under another key.
Result<Bytes> unseal(ByteView key, ByteView sealed);

// The building block of both: appends nonce | ciphertext | tag of the
// concatenated `parts` to `out`, bound to `associated` (which is not
// written). Sealing the parts in place saves joining them first.
Status seal_append(Bytes& out, ByteView key, ByteView associated, std::initializer_list<ByteView> parts);
// Opens what seal_append wrote with the same associated data.
Result<Bytes> unseal_section(ByteView key, ByteView associated, ByteView section);

}  // namespace tv::host::keystore
