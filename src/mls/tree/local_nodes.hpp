#pragma once
// TODO(mls): stand-in for the LeafNode / ParentNode / UpdatePath / KeyPackage
// message objects until the messages layer lands on the `mls` branch; switch
// over and delete this file then.
//
// Only what the tree needs is parsed; the credential, capabilities and
// extensions are kept as their exact encodings so that a node re-encodes
// byte for byte and its signature still covers what was received.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace tv::mls::local {

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
    Bytes encryption_key;
    Bytes signature_key;
    Bytes credential;    // encoded Credential
    Bytes capabilities;  // encoded Capabilities
    LeafNodeSource source = LeafNodeSource::key_package;
    std::uint64_t not_before = 0;  // key_package only
    std::uint64_t not_after = 0;
    Bytes parent_hash;  // commit only
    Bytes extensions;   // encoded Extension entries, without the size prefix
    Bytes signature;

    // The LeafNodeTBS; group_id and leaf_index are used for update and commit.
    Result<Bytes> to_be_signed(ByteView group_id, std::uint32_t leaf_index) const;
    void encode(codec::Writer& w) const;
    static bool decode(codec::Reader& r, LeafNode& out);

private:
    void encode_content(codec::Writer& w) const;
};

struct ParentNode {
    Bytes encryption_key;
    Bytes parent_hash;
    std::vector<std::uint32_t> unmerged_leaves;  // sorted

    void encode(codec::Writer& w) const;
    static bool decode(codec::Reader& r, ParentNode& out);
};

struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;
};

struct UpdatePathNode {
    Bytes encryption_key;
    std::vector<HpkeCiphertext> encrypted_path_secret;
};

struct UpdatePath {
    LeafNode leaf_node;
    std::vector<UpdatePathNode> nodes;

    void encode(codec::Writer& w) const;
    static bool decode(codec::Reader& r, UpdatePath& out);
};

// The tree-changing proposals: Add (only its KeyPackage's leaf node is kept),
// Update and Remove.
struct TreeProposal {
    enum class Type : std::uint16_t { add = 1, update = 2, remove = 3 } type = Type::add;
    LeafNode leaf_node;  // add, update
    std::uint32_t removed = 0;

    static bool decode(codec::Reader& r, TreeProposal& out);
};

}  // namespace tv::mls::local
