#pragma once
// The cipher suite a vector case names, or a failure for one we lack.
#include "mls/crypto/cipher_suite.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {

inline Result<const crypto::CipherSuite*> suite_of(const nlohmann::json& c) {
    const crypto::CipherSuite* cs = crypto::cipher_suite(c.at("cipher_suite").get<std::uint16_t>());
    if (cs == nullptr) return fail("cipher suite not supported");
    return cs;
}

}  // namespace tv::mls::vectors
