/*
 * Finds relatives of a node from the bits of its index alone, with no stored links. The number of
 * trailing one bits gives a node's level, and the bits above them tell which subtree it is in.
 * Parent and sibling also need the leaf count, to know where the root is; the path helpers climb
 * with them until they reach it.
 */
#include "mls/tree/tree_math.hpp"

#include <bit>

namespace tv::mls::tree {

// Index 5 is binary 101, so level 1; index 3 is 011, so level 2; even indices give 0.
std::uint32_t level(NodeIndex x) { return static_cast<std::uint32_t>(std::countr_one(x)); }

std::uint32_t node_width(std::uint32_t n_leaves) { return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1; }

NodeIndex root(std::uint32_t n_leaves) {
    std::uint32_t w = node_width(n_leaves);
    if (w == 0) return 0;
    // For 4 leaves the width is 7, its bit width is 3, and the root is 2^2 - 1 = 3.
    return (1u << (std::bit_width(w) - 1)) - 1;
}

std::optional<NodeIndex> left(NodeIndex x) {
    std::uint32_t k = level(x);
    if (k == 0) return std::nullopt;
    return x ^ (1u << (k - 1));
}

std::optional<NodeIndex> right(NodeIndex x) {
    std::uint32_t k = level(x);
    if (k == 0) return std::nullopt;
    // Node 3 has level 2: left flips bit 1 and gives 1, and right flips bits 1 and 2 and gives 5.
    return x ^ (3u << (k - 1));
}

std::optional<NodeIndex> parent(NodeIndex x, std::uint32_t n_leaves) {
    if (x >= node_width(n_leaves) || x == root(n_leaves)) return std::nullopt;
    std::uint32_t k = level(x);
    std::uint32_t b = (x >> (k + 1)) & 1u;
    // Sets the lowest zero bit and clears the one above it. For x = 5, k and b are 1, so 7 ^ 4
    // gives 3.
    return (x | (1u << k)) ^ (b << (k + 1));
}

std::optional<NodeIndex> sibling(NodeIndex x, std::uint32_t n_leaves) {
    auto p = parent(x, n_leaves);
    if (!p) return std::nullopt;
    return x < *p ? right(*p) : left(*p);
}

std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves) {
    std::vector<NodeIndex> d;
    for (auto p = parent(x, n_leaves); p; p = parent(*p, n_leaves)) d.push_back(*p);
    return d;
}

std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves) {
    std::vector<NodeIndex> c;
    for (NodeIndex y = x;;) {
        auto s = sibling(y, n_leaves);
        if (!s) break;
        c.push_back(*s);
        y = *parent(y, n_leaves);
    }
    return c;
}

bool in_subtree(NodeIndex x, NodeIndex y) {
    // The subtree of x at level k spans the indices sharing x's bits above k.
    std::uint32_t lx = level(x);
    return level(y) <= lx && (x >> (lx + 1)) == (y >> (lx + 1));
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) {
    if (in_subtree(y, x)) return y;
    if (in_subtree(x, y)) return x;
    std::uint32_t k = 0;
    while (x != y) {
        x >>= 1;
        y >>= 1;
        ++k;
    }
    // The shared prefix is followed by a zero and k - 1 ones: nodes 4 and 6 meet at 1 after two
    // shifts, giving 4 + 2 - 1 = 5. Equal inputs returned earlier, so k is at least 1.
    return (x << k) + (1u << (k - 1)) - 1;
}

}  // namespace tv::mls::tree
