#pragma once
// MLSMessage (RFC 9420 section 6): protocol version, wire format, and the
// message of that format.
#include <variant>

#include "mls/messages/content.hpp"
#include "mls/messages/group_info.hpp"
#include "mls/messages/key_package.hpp"
#include "mls/messages/welcome.hpp"

namespace tv::mls {

struct MLSMessage {
    ProtocolVersion version = ProtocolVersion::mls10;
    // Alternatives in wire-format order.
    std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> message;

    WireFormat wire_format() const { return static_cast<WireFormat>(message.index() + 1); }

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const MLSMessage&) const = default;
};

}  // namespace tv::mls
