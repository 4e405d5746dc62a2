#pragma once
// Capabilities, Lifetime and LeafNode (RFC 9420 section 7.2), with the
// LeafNodeTBS signing content.
#include <optional>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/credential.hpp"
#include "mls/messages/extension.hpp"
#include "mls/messages/wire.hpp"

namespace tv::mls {

struct Capabilities {
    std::vector<std::uint16_t> versions;  // ProtocolVersion values
    std::vector<CipherSuiteId> cipher_suites;
    std::vector<ExtensionType> extensions;
    std::vector<ProposalType> proposals;
    std::vector<CredentialType> credentials;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
    std::uint64_t not_before = 0;
    std::uint64_t not_after = 0;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Lifetime&) const = default;
};

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
    Bytes encryption_key;  // HPKEPublicKey
    Bytes signature_key;   // SignaturePublicKey
    Credential credential;
    Capabilities capabilities;
    LeafNodeSource leaf_node_source = LeafNodeSource::key_package;
    Lifetime lifetime;  // key_package
    Bytes parent_hash;  // commit
    ExtensionList extensions;
    Bytes signature;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const LeafNode&) const = default;

    // LeafNodeTBS: everything but the signature, then group_id and
    // leaf_index for the update and commit sources.
    void encode_tbs(codec::Writer& w, ByteView group_id, std::uint32_t leaf_index) const;
    // Signs with label "LeafNodeTBS". group_id/leaf_index are ignored for a
    // key_package source.
    Status sign(const crypto::CipherSuite& cs, ByteView signature_private, ByteView group_id = {},
                std::uint32_t leaf_index = 0);
    bool verify(const crypto::CipherSuite& cs, ByteView group_id = {}, std::uint32_t leaf_index = 0) const;

    // Whether the capabilities list a type (credential, extension or
    // proposal). Default types (RFC 9420 section 7.2) count as listed.
    bool supports_extension(ExtensionType t) const;
    bool supports_proposal(ProposalType t) const;
    bool supports_credential(CredentialType t) const;

private:
    void encode_body(codec::Writer& w) const;
};

}  // namespace tv::mls
