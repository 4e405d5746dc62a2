#pragma once
// The safety number two users compare: 60 digits and a 61-byte QR payload,
// derived from both users' device key lists, independent of list order,
// duplicates and which side is "local".
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace tv::agent::safety {

struct SafetyNumber {
    std::string digits;  // 60 decimal digits
    Bytes qr_payload;    // 0x01 || first fingerprint (30) || second fingerprint (30)
};

// Either list may be empty. Keys longer than 65535 bytes (which no device
// has) take part as their SHA-512 digest; see key_list.hpp. Cannot fail: if
// OpenSSL cannot hash at all (no memory), the process stops rather than
// return a wrong number.
SafetyNumber compute(const std::vector<Bytes>& local_keys, const std::vector<Bytes>& remote_keys);

}  // namespace tv::agent::safety
