#pragma once
// Proving a downloaded installer genuine: its SHA-256 digest must be the one
// the manifest names, and the manifest's Ed25519 signature (RFC 8032, pure:
// over the exact bytes, not over a digest) must verify under the public key
// compiled into this build.
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/features/update/updater/manifest.hpp"

namespace tv::host::updater {

// Checks in this order, the first failure decides:
//   digest differs (case and surrounding blanks ignored)  kSHA256Mismatch
//   public key not 32 bytes of hex                          "updater: invalid compiled-in public key: ..."
//   sig not hex                                             kSignatureInvalid ": sig is not valid hex: ..."
//   sig not 64 bytes, or not valid for these bytes          kSignatureInvalid
Status verify_artifact(ByteView artifact, const PlatformEntry& entry, std::string_view public_key_hex);

// 64 lower-case hex digits.
std::string sha256_hex(ByteView data);

}  // namespace tv::host::updater
