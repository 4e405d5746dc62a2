/*
 * Declares the nested wire objects of an update path: a new leaf node followed by path nodes, each
 * pairing a public key with a list of HPKE ciphertexts. Ciphertexts are held as opaque bytes; no
 * encryption or decryption happens at this level.
 */
#pragma once
// HPKECiphertext, UpdatePathNode and UpdatePath (RFC 9420 section 7.6).
#include "mls/messages/leaf_node.hpp"

namespace tv::mls {

struct HPKECiphertext {
    Bytes kem_output;
    Bytes ciphertext;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const HPKECiphertext&) const = default;
};

struct UpdatePathNode {
    Bytes encryption_key;  // HPKEPublicKey
    std::vector<HPKECiphertext> encrypted_path_secret;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
    LeafNode leaf_node;
    std::vector<UpdatePathNode> nodes;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const UpdatePath&) const = default;
};

}  // namespace tv::mls
