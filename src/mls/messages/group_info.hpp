#pragma once
// GroupInfo (RFC 9420 section 12.4.3) with its GroupInfoTBS signing content.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/group_context.hpp"

namespace tv::mls {

struct GroupInfo {
    GroupContext group_context;
    ExtensionList extensions;
    Bytes confirmation_tag;  // MAC
    std::uint32_t signer = 0;
    Bytes signature;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const GroupInfo&) const = default;

    void encode_tbs(codec::Writer& w) const;
    // Signs with label "GroupInfoTBS".
    Status sign(const crypto::CipherSuite& cs, ByteView signature_private);
    bool verify(const crypto::CipherSuite& cs, ByteView signer_public) const;
};

}  // namespace tv::mls
