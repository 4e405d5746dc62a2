#pragma once
// The cipher suite a vector case names. A suite we do not implement fails
// with kOtherSuite, which the runner counts as skipped, not failed.
#include "mls/crypto/cipher_suite.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {

inline Result<const crypto::CipherSuite*> suite_of(const nlohmann::json& c) {
    const crypto::CipherSuite* cs = crypto::cipher_suite(c.at("cipher_suite").get<std::uint16_t>());
    if (cs == nullptr) return fail(kOtherSuite);
    return cs;
}

}  // namespace tv::mls::vectors
