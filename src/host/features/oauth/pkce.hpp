#pragma once
// Proof Key for Code Exchange (RFC 7636) and the flow's random values.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::oauth {

// `bytes` random bytes as unpadded base64url ("googleoauth: entropy
// unavailable: %w" when the random source fails).
Result<std::string> random_token(std::size_t bytes);

// The S256 challenge of a verifier: unpadded base64url of SHA-256 of its text.
std::string code_challenge(std::string_view verifier);

// Unpadded base64url (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

}  // namespace tv::host::oauth
