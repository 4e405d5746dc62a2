#pragma once
// The codec's failures, as fixed values callers can test for with Error::is().
#include "common/error.hpp"

namespace tv::mls::codec {

inline constexpr Sentinel kTruncated{"mls codec: input ends early"};
inline constexpr Sentinel kTrailingBytes{"mls codec: bytes left over after the value"};
inline constexpr Sentinel kNonMinimalVarint{"mls codec: vector size not minimally encoded"};
inline constexpr Sentinel kReservedVarint{"mls codec: vector size uses the reserved 0b11 prefix"};
inline constexpr Sentinel kBadOptional{"mls codec: optional presence byte is neither 0 nor 1"};
inline constexpr Sentinel kVectorTooLong{"mls codec: vector longer than 2^30-1 bytes"};
inline constexpr Sentinel kBadValue{"mls codec: value not allowed here"};

}  // namespace tv::mls::codec
