#pragma once
// The public ratchet tree of a group (RFC 9420 §4, §7): leaf and parent
// nodes in array order, always holding a power-of-two number of leaves.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/messages/ratchet_tree.hpp"
#include "mls/tree/secret.hpp"
#include "mls/tree/tree_math.hpp"

namespace tv::mls::tree {

using mls::LeafNode;
using mls::ParentNode;

inline constexpr Sentinel kBadTree{"mls: malformed ratchet tree"};
inline constexpr Sentinel kBlankLeaf{"mls: leaf is blank"};

class RatchetTree {
public:
    RatchetTree() = default;
    // A one-member tree.
    explicit RatchetTree(LeafNode first);

    // The ratchet_tree extension form: optional<Node> ratchet_tree<V>, trailing
    // blanks omitted (RFC 9420 §12.4.3.3).
    static Result<RatchetTree> decode(ByteView encoded);
    Result<Bytes> encode() const;
    // The same, from and to the message object of the extension.
    static Result<RatchetTree> from_message(mls::RatchetTree message);
    mls::RatchetTree to_message() const;

    std::uint32_t n_leaves() const { return static_cast<std::uint32_t>(leaves_.size()); }
    std::uint32_t width() const { return node_width(n_leaves()); }
    bool blank(NodeIndex n) const;

    const std::optional<LeafNode>& leaf(LeafIndex l) const { return leaves_[l]; }
    const std::optional<ParentNode>& parent_node(NodeIndex n) const { return parents_[n >> 1]; }
    std::optional<LeafNode>& leaf(LeafIndex l) { return leaves_[l]; }
    std::optional<ParentNode>& parent_node(NodeIndex n) { return parents_[n >> 1]; }
    // Encryption key of a non-blank node.
    ByteView encryption_key(NodeIndex n) const;

    // Non-blank nodes covering the subtree of n (RFC 9420 §4.1.2): n itself
    // plus its unmerged leaves when n is set, else the resolutions of its
    // children.
    std::vector<NodeIndex> resolution(NodeIndex n) const;
    // Direct path of a leaf without the nodes whose copath child has an
    // empty resolution (RFC 9420 §4.1.2), and the matching copath children.
    std::vector<NodeIndex> filtered_direct_path(LeafIndex l) const;
    std::vector<NodeIndex> filtered_copath(LeafIndex l) const;

    // Membership changes (RFC 9420 §12.1.1-3, §7.7).
    // Puts the leaf at the leftmost blank slot (extending if none) and marks
    // it unmerged on every set parent above; returns its index.
    LeafIndex add(LeafNode leaf);
    // Replaces a member's leaf and blanks its direct path.
    Status update(LeafIndex l, LeafNode leaf);
    // Blanks a member's leaf and direct path, then drops empty right halves.
    Status remove(LeafIndex l);

    void blank_direct_path(LeafIndex l);
    // Halves the tree while its right half holds no member.
    void truncate();

private:
    std::vector<std::optional<LeafNode>> leaves_;
    std::vector<std::optional<ParentNode>> parents_;  // index node >> 1 for odd nodes
};

}  // namespace tv::mls::tree
