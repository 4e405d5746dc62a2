#pragma once
// SHA-512 for the safety number: one fetched digest and one reused context,
// because a fingerprint hashes 5201 times in a row.
#include <openssl/types.h>

#include <array>
#include <cstdint>

#include "common/bytes.hpp"

namespace tv::agent::safety {

using Sha512Digest = std::array<std::uint8_t, 64>;

class Sha512 {
public:
    Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    ~Sha512();

    // SHA-512 of a || b.
    Sha512Digest hash(ByteView a, ByteView b);

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

}  // namespace tv::agent::safety
