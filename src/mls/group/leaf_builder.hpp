#pragma once
// The leaf a member brings into a group: its credential and signature key,
// a fresh HPKE encryption key, this library's default capabilities and a
// lifetime, signed as a key-package leaf (RFC 9420 section 7.2). Key packages
// carry one; a member creating a group starts from one.
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/credential.hpp"
#include "mls/messages/leaf_node.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kSignatureKeyMismatch{"mls: signature private key does not belong to the public key"};
inline constexpr Sentinel kEmptyLifetime{"mls: leaf lifetime ends before it begins"};

// Who this member is in a leaf: credential and signature key pair.
struct MemberIdentity {
    Credential credential;
    ByteView signature_public;
    ByteView signature_private;  // Ed25519 seed
};

// What this library offers to other members: MLS 1.0, the suite in use, and
// the credential type of `credential`. The extension and proposal types of
// RFC 9420 itself count as supported without being listed, and the
// last-resort extension sits in key packages, not leaves, so neither list
// needs an entry.
Capabilities default_capabilities(const crypto::CipherSuite& cs, const Credential& credential);

struct BuiltLeaf {
    LeafNode leaf;
    Secret encryption_priv;  // private half of leaf.encryption_key
};

// A signed LeafNode with source key_package, a fresh encryption key pair,
// default_capabilities() and `lifetime`. Fails with kSignatureKeyMismatch
// when the identity's private key is not the one of its public key, and with
// kEmptyLifetime when not_after is before not_before: no member could ever
// accept such a leaf.
Result<BuiltLeaf> build_key_package_leaf(const crypto::CipherSuite& cs, const MemberIdentity& me,
                                         const Lifetime& lifetime);

}  // namespace tv::mls::group
