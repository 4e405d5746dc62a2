#pragma once
// Where a group finds the pre-shared keys a Welcome or a commit names
// (RFC 9420 §8.4): external PSKs the application holds, and resumption PSKs
// of this group's own earlier epochs.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/proposal.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kPskMissing{"mls: a pre-shared key named by the message is not available"};

struct ExternalPsk {
    Bytes id;
    ByteView psk;  // owned by the caller, which wipes it
};

// psk_secret over `ids` in order. External PSKs come from `external`,
// resumption PSKs of `group_id` from `resumption` (epoch -> resumption_psk).
Result<Secret> psk_secret_for(const crypto::CipherSuite& cs, std::span<const PreSharedKeyID> ids,
                              std::span<const ExternalPsk> external, ByteView group_id,
                              const std::map<std::uint64_t, Secret>& resumption);

}  // namespace tv::mls::group
