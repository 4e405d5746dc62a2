#pragma once
// TODO(mls): stand-in for the GroupContext message object until the messages
// layer lands on the `mls` branch; switch over and delete this file then.
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::local {

// RFC 9420 §8.1 GroupContext, protocol version mls10.
struct GroupContext {
    std::uint16_t cipher_suite = 1;
    Bytes group_id;
    std::uint64_t epoch = 0;
    Bytes tree_hash;
    Bytes confirmed_transcript_hash;
    // The encoded Extension entries, without the vector's length prefix.
    Bytes extensions;

    Result<Bytes> encode() const;
};

}  // namespace tv::mls::local
