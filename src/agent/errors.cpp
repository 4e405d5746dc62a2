/*
 * Builds the agent's errors that carry a detail by putting a fixed prefix before a number, a step
 * or a message; a requested suite of 7 reads "unsupported ciphersuite: 7".
 */
#include "agent/errors.hpp"

#include <string>

namespace tv::agent {

Error unsupported_ciphersuite(std::uint64_t requested) {
    return Error("unsupported ciphersuite: " + std::to_string(requested));
}

Error keystore_error(std::string_view step, Error cause) {
    // No separator is added after step, so the caller's text must end with its own ": ".
    return Error::prefixed(std::string(kKeystorePrefix) + std::string(step), std::move(cause));
}

Error mls_error(std::string_view step, Error cause) {
    return Error::prefixed(std::string(kMlsPrefix) + std::string(step), std::move(cause));
}

Error mls_error(std::string_view detail) { return Error(std::string(kMlsPrefix) + std::string(detail)); }

}  // namespace tv::agent
