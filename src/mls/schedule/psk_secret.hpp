#pragma once
// The PSK secret that folds every pre-shared key of a commit into the key
// schedule (RFC 9420 §8.4).
#include <cstdint>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/codec/writer.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::schedule {

enum class PskType : std::uint8_t { external = 1, resumption = 2 };
enum class ResumptionUsage : std::uint8_t { application = 1, reinit = 2, branch = 3 };

// PreSharedKeyID. External keys use psk_id; resumption keys name a group
// and epoch.
struct PskId {
    PskType type = PskType::external;
    Bytes psk_id;
    ResumptionUsage usage = ResumptionUsage::application;
    Bytes psk_group_id;
    std::uint64_t psk_epoch = 0;
    Bytes psk_nonce;

    void encode(codec::Writer& w) const;
};

struct PskInput {
    const PskId& id;
    ByteView psk;
};

// psk_secret over the PSKs in commit order; the all-zero value when there
// are none.
Result<Secret> psk_secret(const crypto::CipherSuite& cs, std::span<const PskInput> psks);

}  // namespace tv::mls::schedule
