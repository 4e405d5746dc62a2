/*
 * Builds a ready-made group member for tests, with fresh keys and a signed key package. A Client's
 * private keys match the public ones in its key package, and create() and join() pass them on
 * together. Either call returns a separate Group and leaves the Client unchanged.
 */
#pragma once
// A test client of suite 1: fresh keys and a signed key package, and the
// group calls that use them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"

namespace tv::mls::test_support {

inline const crypto::CipherSuite& suite() { return *crypto::cipher_suite(1); }

// A client's keys and its key package.
struct Client {
    crypto::KeyPair sig = *suite().signature_generate();
    crypto::KeyPair enc = *suite().hpke().generate_key_pair();
    crypto::KeyPair init = *suite().hpke().generate_key_pair();
    KeyPackage kp;

    explicit Client(const char* name) {
        LeafNode& leaf = kp.leaf_node;
        leaf.encryption_key = enc.public_key;
        leaf.signature_key = sig.public_key;
        leaf.credential = Credential::basic(tv::to_bytes(name));
        leaf.capabilities.versions = {1};
        leaf.capabilities.cipher_suites = {1};
        leaf.capabilities.credentials = {credential_types::basic};
        leaf.leaf_node_source = LeafNodeSource::key_package;
        // Spans the whole range, so tests do not depend on the clock.
        leaf.lifetime = {0, std::numeric_limits<std::uint64_t>::max()};
        // Sign the leaf once its fields are set and before the key package, whose signature covers
        // the signed leaf.
        EXPECT_TRUE(leaf.sign(suite(), sig.private_key));
        kp.cipher_suite = 1;
        kp.init_key = init.public_key;
        EXPECT_TRUE(kp.sign(suite(), sig.private_key));
    }

    tv::Result<group::Group> create(const char* group_id, group::GroupConfig config = {}) const {
        return group::Group::create(suite(), tv::to_bytes(group_id), kp.leaf_node, enc.private_key, sig.private_key,
                                    {}, config);
    }
    tv::Result<group::Group> join(const MLSMessage& welcome, group::GroupConfig config = {}) const {
        // The init key opens the Welcome, while the encryption key belongs to the leaf.
        const group::JoinKeys keys{kp, init.private_key, enc.private_key, sig.private_key};
        return group::Group::join(suite(), std::get<Welcome>(welcome.message), keys, {}, nullptr, config);
    }
};

}  // namespace tv::mls::test_support
