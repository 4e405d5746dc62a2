#pragma once
// The ratchet tree's node objects as they travel in the ratchet_tree
// extension (RFC 9420 sections 7.1, 12.4.3.3): ParentNode, Node, and the
// array of optional nodes in node-index order.
#include <optional>
#include <variant>

#include "mls/messages/extension.hpp"
#include "mls/messages/leaf_node.hpp"

namespace tv::mls {

struct ParentNode {
    Bytes encryption_key;  // HPKEPublicKey
    Bytes parent_hash;
    std::vector<std::uint32_t> unmerged_leaves;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const ParentNode&) const = default;
};

enum class NodeType : std::uint8_t { leaf = 1, parent = 2 };

struct Node {
    std::variant<LeafNode, ParentNode> value;

    NodeType node_type() const { return value.index() == 0 ? NodeType::leaf : NodeType::parent; }
    const LeafNode* leaf() const { return std::get_if<LeafNode>(&value); }
    const ParentNode* parent() const { return std::get_if<ParentNode>(&value); }
    LeafNode* leaf() { return std::get_if<LeafNode>(&value); }
    ParentNode* parent() { return std::get_if<ParentNode>(&value); }
    const Bytes& encryption_key() const;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Node&) const = default;
};

// optional<Node> ratchet_tree<V>: blank nodes are nullopt.
struct RatchetTree {
    std::vector<std::optional<Node>> nodes;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const RatchetTree&) const = default;
};

Result<RatchetTree> ratchet_tree_of(const Extension& ext);
Result<Extension> make_ratchet_tree(const RatchetTree& tree);

}  // namespace tv::mls
