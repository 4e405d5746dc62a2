#pragma once
// A member for the MLS benchmarks: fresh suite-1 keys and a signed key
// package. A benchmark that cannot build its members stops with the reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"

namespace tv::mls::bench {

inline const crypto::CipherSuite& suite() { return *crypto::cipher_suite(1); }

[[noreturn]] inline void die(const char* what, const tv::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.text().c_str());
    std::exit(1);
}

template <class T>
T must(tv::Result<T> r, const char* what) {
    if (!r) die(what, r.error());
    return std::move(*r);
}

// A member's keys and its signed key package.
struct Client {
    crypto::KeyPair sig = must(suite().signature_generate(), "signature key");
    crypto::KeyPair enc = must(suite().hpke().generate_key_pair(), "encryption key");
    crypto::KeyPair init = must(suite().hpke().generate_key_pair(), "init key");
    KeyPackage kp;

    explicit Client(int n) {
        LeafNode& leaf = kp.leaf_node;
        leaf.encryption_key = enc.public_key;
        leaf.signature_key = sig.public_key;
        leaf.credential = Credential::basic(tv::to_bytes("device-" + std::to_string(n)));
        leaf.capabilities.versions = {1};
        leaf.capabilities.cipher_suites = {1};
        leaf.capabilities.credentials = {credential_types::basic};
        leaf.leaf_node_source = LeafNodeSource::key_package;
        leaf.lifetime = {0, std::numeric_limits<std::uint64_t>::max()};
        if (auto s = leaf.sign(suite(), sig.private_key); !s) die("sign leaf", s.error());
        kp.cipher_suite = 1;
        kp.init_key = init.public_key;
        if (auto s = kp.sign(suite(), sig.private_key); !s) die("sign key package", s.error());
    }
};

}  // namespace tv::mls::bench
