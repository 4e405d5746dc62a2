#pragma once
// What the delivery service may read of an MLS message: the framing header
// that RFC 9420 (section 6) leaves in the clear. The bytes must be exactly
// one MLSMessage of protocol version 1.0; anything else is refused.
#include <cstdint>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/messages/wire.hpp"

namespace tv::instance {

struct MessageHeader {
    mls::WireFormat wire_format = mls::WireFormat::private_message;
    // Set for PublicMessage and PrivateMessage only.
    Bytes group_id;
    std::uint64_t epoch = 0;
    mls::ContentType content_type = mls::ContentType::application;
};

Result<MessageHeader> read_message_header(ByteView message);

}  // namespace tv::instance
