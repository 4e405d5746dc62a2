#pragma once
// KeyPackage (RFC 9420 section 10) with its KeyPackageTBS signing content.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/leaf_node.hpp"

namespace tv::mls {

struct KeyPackage {
    ProtocolVersion version = ProtocolVersion::mls10;
    CipherSuiteId cipher_suite = 0;
    Bytes init_key;  // HPKEPublicKey
    LeafNode leaf_node;
    ExtensionList extensions;
    Bytes signature;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const KeyPackage&) const = default;

    void encode_tbs(codec::Writer& w) const;
    // Signs with label "KeyPackageTBS" (the leaf node must be signed first).
    Status sign(const crypto::CipherSuite& cs, ByteView signature_private);
    // MakeKeyPackageRef over this key package's encoding.
    Result<Bytes> ref(const crypto::CipherSuite& cs) const;

    // The checks of RFC 9420 section 10.1 that need no group: suite and
    // version, both signatures, leaf_node_source, lifetime covering `now`
    // (seconds since the epoch), init_key differing from encryption_key, the
    // leaf's credential type and every extension of the leaf listed in its
    // capabilities. The key package's own extensions (last_resort, GREASE)
    // need not be listed.
    Status validate(const crypto::CipherSuite& cs, std::uint64_t now) const;
};

}  // namespace tv::mls
