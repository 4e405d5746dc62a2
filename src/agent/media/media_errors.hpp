#pragma once
// The media operations' failures: "media io: " and the system's description,
// or "media crypto: " and one of the fixed messages below, which stay
// testable as sentinels.
#include <string>

#include "common/error.hpp"

namespace tv::agent::media {

inline constexpr Sentinel kWrongKeySize{"media key must be 32 bytes"};
inline constexpr Sentinel kTooShortForHeader{"media file too short for header"};
inline constexpr Sentinel kBadMagic{"bad media header magic"};
inline constexpr Sentinel kChunkSizeOutOfRange{"media header chunk size out of range"};
inline constexpr Sentinel kTruncatedChunk{"truncated media chunk"};
inline constexpr Sentinel kAuthenticationFailed{"media authentication failed"};
inline constexpr Sentinel kCounterOverflow{"media too large (chunk counter overflow)"};
// Only when OpenSSL itself cannot run AES-256-GCM (no provider, no memory);
// no input can cause it.
inline constexpr Sentinel kCipherUnavailable{"aes-256-gcm unavailable"};

inline constexpr std::string_view kMediaIoPrefix = "media io: ";
inline constexpr std::string_view kMediaCryptoPrefix = "media crypto: ";

Error media_crypto(const Sentinel& what);
Error media_crypto(std::string what);
Error media_io(std::string what);
// errno as the system describes it.
Error media_io_errno(int err);

}  // namespace tv::agent::media
