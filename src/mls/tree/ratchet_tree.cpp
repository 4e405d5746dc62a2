/*
 * Holds the group's tree as two arrays, one of leaves and one of parents, where an empty slot is a
 * blank node. Decoding checks the shape and pads to a power of two; encoding drops the trailing
 * blanks again. Adding a member marks it unmerged on the set parents above it, while updating or
 * removing one blanks those parents. Resolutions and filtered paths are worked out from the
 * current slots on each call, so they go stale after a change.
 */
#include "mls/tree/ratchet_tree.hpp"

#include <algorithm>

#include "mls/codec/errors.hpp"

namespace tv::mls::tree {
RatchetTree::RatchetTree(LeafNode first) : leaves_(1), parents_(1) { leaves_[0] = std::move(first); }

bool RatchetTree::blank(NodeIndex n) const {
    // Halving maps both kinds of node to their slot: leaf node 4 is leaf 2, and parents 1, 3, 5
    // are slots 0, 1, 2. The node must lie inside the tree.
    return is_leaf(n) ? !leaves_[node_to_leaf(n)].has_value() : !parents_[n >> 1].has_value();
}

ByteView RatchetTree::encryption_key(NodeIndex n) const {
    return is_leaf(n) ? ByteView(leaves_[node_to_leaf(n)]->encryption_key) : ByteView(parents_[n >> 1]->encryption_key);
}

Result<RatchetTree> RatchetTree::decode(ByteView encoded) {
    TV_TRY(message, decode_from_bytes<mls::RatchetTree>(encoded));
    return from_message(std::move(*message));
}

Result<RatchetTree> RatchetTree::from_message(mls::RatchetTree message) {
    auto& nodes = message.nodes;
    // The last node must be set (trailing blanks are never sent), and so a
    // leaf; the tree is then padded with blanks to a power of two.
    if (nodes.empty() || !is_leaf(static_cast<NodeIndex>(nodes.size() - 1)) || !nodes.back()) return fail(kBadTree);
    // Caps the tree at 2^30 leaves, so node indices fit in 32 bits and the doubling below cannot
    // overflow.
    if (nodes.size() > node_width(std::uint32_t{1} << 30)) return fail(kBadTree);
    const auto count = static_cast<std::uint32_t>(nodes.size());
    // Finds the smallest power of two whose width holds all nodes: for 5 nodes, widths 1 and 3 are
    // too small and 7 fits, so n is 4.
    std::uint32_t n = 1;
    while (node_width(n) < count) n *= 2;
    RatchetTree t;
    t.leaves_.resize(n);
    t.parents_.resize(n);  // n - 1 parents plus one spare slot keeps node >> 1 in range
    for (NodeIndex i = 0; i < count; ++i) {
        auto& slot = nodes[i];
        if (!slot) continue;
        if (is_leaf(i)) {
            auto* leaf = slot->leaf();
            // The kind of node must agree with its position: leaves at even indices, parents at
            // odd ones.
            if (leaf == nullptr) return fail(kBadTree);
            t.leaves_[node_to_leaf(i)] = std::move(*leaf);
            continue;
        }
        auto* parent = slot->parent();
        if (parent == nullptr) return fail(kBadTree);
        // Unmerged leaves are sorted, unique, and lie below the node.
        const auto& u = parent->unmerged_leaves;
        for (std::size_t k = 0; k < u.size(); ++k) {
            // The range test stands before leaf_to_node, so a huge index is refused before it is
            // doubled.
            if ((k > 0 && u[k] <= u[k - 1]) || u[k] >= n || !in_subtree(i, leaf_to_node(u[k]))) return fail(kBadTree);
        }
        t.parents_[i >> 1] = std::move(*parent);
    }
    return t;
}

mls::RatchetTree RatchetTree::to_message() const {
    mls::RatchetTree m;
    NodeIndex end = 0;  // one past the last set node
    for (NodeIndex n = 0; n < width(); ++n) {
        if (!blank(n)) end = n + 1;
    }
    m.nodes.reserve(end);
    for (NodeIndex n = 0; n < end; ++n) {
        if (blank(n)) {
            // Inner blanks are sent as empty entries, because a node's position in the list is its
            // index.
            m.nodes.emplace_back();
        } else if (is_leaf(n)) {
            m.nodes.push_back(mls::Node{*leaves_[node_to_leaf(n)]});
        } else {
            m.nodes.push_back(mls::Node{*parents_[n >> 1]});
        }
    }
    return m;
}

Result<Bytes> RatchetTree::encode() const { return encode_to_bytes(to_message()); }

// Walks the subtree depth first with an explicit stack. A set node ends the descent, since it
// stands for its whole subtree apart from its unmerged leaves; a blank leaf adds nothing, so an
// empty subtree gives an empty list.
std::vector<NodeIndex> RatchetTree::resolution(NodeIndex n) const {
    std::vector<NodeIndex> out;
    std::vector<NodeIndex> stack{n};
    while (!stack.empty()) {
        NodeIndex x = stack.back();
        stack.pop_back();
        if (!blank(x)) {
            out.push_back(x);
            if (!is_leaf(x)) {
                for (std::uint32_t l : parents_[x >> 1]->unmerged_leaves) out.push_back(leaf_to_node(l));
            }
        } else if (!is_leaf(x)) {
            stack.push_back(*right(x));  // left is popped first
            stack.push_back(*left(x));
        }
    }
    return out;
}

std::vector<NodeIndex> RatchetTree::filtered_direct_path(LeafIndex l) const {
    std::vector<NodeIndex> out;
    NodeIndex child = leaf_to_node(l);
    for (NodeIndex p : direct_path(child, n_leaves())) {
        const NodeIndex copath_child = *left(p) == child ? *right(p) : *left(p);
        if (!resolution(copath_child).empty()) out.push_back(p);
        // Advances even when p was left out, because the next step compares its left child with
        // the true child on the path. For leaf 0 of four with leaf 1 blank and leaf 2 set, node 1
        // is dropped and the result is {3}.
        child = p;
    }
    return out;
}

// Uses the same test as filtered_direct_path, so entry i here is the child beside entry i there.
// In the example above this gives {5}; set_path_parent_hashes relies on the pairing.
std::vector<NodeIndex> RatchetTree::filtered_copath(LeafIndex l) const {
    std::vector<NodeIndex> out;
    NodeIndex child = leaf_to_node(l);
    for (NodeIndex p : direct_path(child, n_leaves())) {
        const NodeIndex copath_child = *left(p) == child ? *right(p) : *left(p);
        if (!resolution(copath_child).empty()) out.push_back(copath_child);
        child = p;
    }
    return out;
}

LeafIndex RatchetTree::add(LeafNode leaf) {
    auto slot = std::find_if(leaves_.begin(), leaves_.end(), [](const auto& x) { return !x.has_value(); });
    LeafIndex l;
    if (slot == leaves_.end()) {
        // Read before the resize: a full tree of 4 grows to 8 and the new leaf gets index 4. The
        // former spare parent slot 3 becomes the new root, node 7, which is blank.
        l = n_leaves();
        const std::size_t n = leaves_.empty() ? 1 : leaves_.size() * 2;
        leaves_.resize(n);
        parents_.resize(n);
    } else {
        l = static_cast<LeafIndex>(slot - leaves_.begin());
    }
    for (NodeIndex p : direct_path(leaf_to_node(l), n_leaves())) {
        auto& pn = parents_[p >> 1];
        if (!pn) continue;
        auto& u = pn->unmerged_leaves;
        // Inserting at the upper bound keeps the list sorted, which from_message demands and the
        // tree hash code depends on.
        u.insert(std::upper_bound(u.begin(), u.end(), l), l);
    }
    leaves_[l] = std::move(leaf);
    return l;
}

// The path nodes' keys were known to or chosen without regard for the old leaf, so they are
// cleared rather than kept. The leaf itself is not touched.
void RatchetTree::blank_direct_path(LeafIndex l) {
    for (NodeIndex p : direct_path(leaf_to_node(l), n_leaves())) parents_[p >> 1].reset();
}

Status RatchetTree::update(LeafIndex l, LeafNode leaf) {
    if (l >= n_leaves() || !leaves_[l]) return fail(kBlankLeaf);
    leaves_[l] = std::move(leaf);
    blank_direct_path(l);
    return {};
}

Status RatchetTree::remove(LeafIndex l) {
    if (l >= n_leaves() || !leaves_[l]) return fail(kBlankLeaf);
    leaves_[l].reset();
    blank_direct_path(l);
    // Comes after the leaf is cleared, or its slot would still count as a member. This may shrink
    // the tree, so node widths and cached hashes from before no longer fit.
    truncate();
    return {};
}

void RatchetTree::truncate() {
    // Stops at one leaf, so removing the last member leaves a single blank slot and not an empty
    // array.
    while (leaves_.size() > 1) {
        const std::size_t half = leaves_.size() / 2;
        if (std::any_of(leaves_.begin() + static_cast<std::ptrdiff_t>(half), leaves_.end(),
                        [](const auto& x) { return x.has_value(); })) {
            break;
        }
        leaves_.resize(half);
        parents_.resize(half);
        // Going from 4 leaves to 2, the old root was node 3 in slot 1, which is now the spare.
        // Clearing it matters because add would otherwise bring it back as the root when the tree
        // grows.
        parents_[half - 1].reset();  // the old root; the spare slot stays blank
    }
}

}  // namespace tv::mls::tree
