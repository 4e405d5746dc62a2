/*
 * Encodes and decodes the public ratchet tree carried in a group extension. RatchetTree walks its
 * optional nodes, Node writes a type byte and hands over to the leaf or parent body, and
 * ParentNode handles its own fields. Encode and decode must keep the same field order. Decoding
 * stops at the first false and leaves the cause in the reader.
 */
#include "mls/messages/ratchet_tree.hpp"

namespace tv::mls {

void ParentNode::encode(codec::Writer& w) const {
    w.opaque(encryption_key);
    w.opaque(parent_hash);
    w.vector([&](codec::Writer& in) {
        for (auto i : unmerged_leaves) in.u32(i);
    });
}

bool ParentNode::decode(codec::Reader& r) {
    if (!r.opaque(encryption_key) || !r.opaque(parent_hash)) return false;
    unmerged_leaves.clear();
    return r.vector_each([&](codec::Reader& in) {
        std::uint32_t i = 0;
        if (!in.u32(i)) return false;
        unmerged_leaves.push_back(i);
        return true;
    });
}

// The reference points into the current alternative, so assigning or decoding into value
// invalidates it.
const Bytes& Node::encryption_key() const {
    if (const auto* l = leaf()) return l->encryption_key;
    return std::get<ParentNode>(value).encryption_key;
}

void Node::encode(codec::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(node_type()));
    std::visit([&](const auto& n) { n.encode(w); }, value);
}

bool Node::decode(codec::Reader& r) {
    std::uint8_t type = 0;
    if (!r.u8(type)) return false;
    if (type == static_cast<std::uint8_t>(NodeType::leaf)) {
        // Decoding into a local keeps the previous value if the body turns out to be malformed.
        LeafNode n;
        if (!n.decode(r)) return false;
        value = std::move(n);
        return true;
    }
    if (type == static_cast<std::uint8_t>(NodeType::parent)) {
        ParentNode n;
        if (!n.decode(r)) return false;
        value = std::move(n);
        return true;
    }
    return r.fail(Error("mls: unknown node type " + std::to_string(type)));
}

void RatchetTree::encode(codec::Writer& w) const {
    w.vector([&](codec::Writer& in) {
        for (const auto& n : nodes) in.optional(n, [](codec::Writer& o, const Node& v) { v.encode(o); });
    });
}

bool RatchetTree::decode(codec::Reader& r) {
    nodes.clear();
    return r.vector_each([&](codec::Reader& in) {
        // A blank is stored as nullopt, not dropped, because position in nodes is the node index.
        std::optional<Node> n;
        if (!in.optional(n, [](codec::Reader& o, Node& v) { return v.decode(o); })) return false;
        nodes.push_back(std::move(n));
        return true;
    });
}

// Trailing bytes after the tree make this fail.
Result<RatchetTree> ratchet_tree_of(const Extension& ext) { return decode_from_bytes<RatchetTree>(ext.extension_data); }

Result<Extension> make_ratchet_tree(const RatchetTree& tree) {
    TV_TRY(data, encode_to_bytes(tree));
    return Extension{extension_types::ratchet_tree, std::move(*data)};
}

}  // namespace tv::mls
