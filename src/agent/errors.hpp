#pragma once
// The agent's failures. Each text is what reaches the reply envelope and
// starts with its kind's prefix; the fixed ones are sentinels that keep their
// identity through any wrapping, and a wrapped library error stays in the
// cause chain.
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace tv::agent {

inline constexpr Sentinel kSignerNotFound{"signing key for this device is not in the keystore"};
inline constexpr Sentinel kGroupNotFound{"mls group not found in keystore"};
inline constexpr Sentinel kNoMatchingWelcome{"no welcome entry matches this device's current identity"};
inline constexpr Sentinel kLeafKeyMismatch{"this device's identity key does not match its leaf in this group"};
inline constexpr Sentinel kMalformedMessage{"malformed mls message"};

inline constexpr std::string_view kKeystorePrefix = "keystore (de)serialization failed: ";
inline constexpr std::string_view kMlsPrefix = "mls operation failed: ";

// "unsupported ciphersuite: " and the number.
Error unsupported_ciphersuite(std::uint64_t requested);
// The keystore prefix, then `step` (such as "load group: "), then the cause.
Error keystore_error(std::string_view step, Error cause);
// The MLS prefix, then `step` (such as "create group: "), then the cause.
Error mls_error(std::string_view step, Error cause);
// The MLS prefix, then a detail of the agent's own.
Error mls_error(std::string_view detail);

}  // namespace tv::agent
