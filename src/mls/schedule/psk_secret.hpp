#pragma once
// The PSK secret that folds every pre-shared key of a commit into the key
// schedule (RFC 9420 §8.4).
#include <cstdint>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/proposal.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::schedule {

struct PskInput {
    const PreSharedKeyID& id;
    ByteView psk;
};

// psk_secret over the PSKs in commit order; the all-zero value when there
// are none.
Result<Secret> psk_secret(const crypto::CipherSuite& cs, std::span<const PskInput> psks);

}  // namespace tv::mls::schedule
