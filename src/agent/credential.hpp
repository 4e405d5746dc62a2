#pragma once
// This device's MLS credential: type basic (1) with identity = the device id
// text's bytes, in the TLS presentation form of RFC 9420. The agent rebuilds
// it from the request whenever an operation needs it; it is never stored.
//
// The variable-length vector prefix here is a local stand-in until the MLS
// library's codec is shared with the agent.
#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::agent {

inline constexpr std::uint16_t kCredentialTypeBasic = 1;
// The largest length a variable-length vector prefix can carry (2^30 - 1).
inline constexpr std::uint64_t kMaxVarintLength = (std::uint64_t{1} << 30) - 1;

// Appends the 1-, 2- or 4-byte length prefix of RFC 9420 section 2.1.2;
// fails for lengths of 2^30 and above, which the encoding cannot carry.
Status append_mls_varint_length(Bytes& out, std::uint64_t length);

// 0x00 0x01 || varint(len(device_id)) || device_id
Result<Bytes> basic_credential(std::string_view device_id);

}  // namespace tv::agent
