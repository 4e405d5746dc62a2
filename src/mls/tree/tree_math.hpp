#pragma once
// Index arithmetic of the left-balanced binary tree stored as an array
// (RFC 9420 §4.1, Appendix C). Leaves sit at even node indices (leaf i at
// 2i), parents at odd ones. The tree is always full: its leaf count is a power
// of two. All functions are pure and cheap; none allocates except the path
// helpers.
#include <cstdint>
#include <optional>
#include <vector>

namespace tv::mls::tree {

using NodeIndex = std::uint32_t;
using LeafIndex = std::uint32_t;

constexpr NodeIndex leaf_to_node(LeafIndex leaf) { return leaf * 2; }
constexpr LeafIndex node_to_leaf(NodeIndex node) { return node / 2; }
constexpr bool is_leaf(NodeIndex x) { return (x & 1u) == 0; }

// Height of a node above the leaves (leaves are 0).
std::uint32_t level(NodeIndex x);
// Number of array slots a tree of n leaves occupies.
std::uint32_t node_width(std::uint32_t n_leaves);
NodeIndex root(std::uint32_t n_leaves);

// Children of a parent node; nullopt for a leaf.
std::optional<NodeIndex> left(NodeIndex x);
std::optional<NodeIndex> right(NodeIndex x);
// Parent / sibling; nullopt for the root or a node outside the tree.
std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves);
std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves);

// Parents of x from just above x up to and including the root.
std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves);
// The siblings of x and of each node of its direct path except the root.
std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves);
// Lowest node whose subtree holds both x and y.
NodeIndex common_ancestor(NodeIndex x, NodeIndex y);
// True when y lies in the subtree rooted at x (x itself included).
bool in_subtree(NodeIndex x, NodeIndex y);

}  // namespace tv::mls::tree
