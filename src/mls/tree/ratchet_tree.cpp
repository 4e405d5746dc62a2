#include "mls/tree/ratchet_tree.hpp"

#include <algorithm>

#include "mls/codec/errors.hpp"

namespace tv::mls::tree {
namespace {
enum NodeType : std::uint8_t { kLeaf = 1, kParent = 2 };
}

RatchetTree::RatchetTree(LeafNode first) : leaves_(1), parents_(1) { leaves_[0] = std::move(first); }

bool RatchetTree::blank(NodeIndex n) const {
    return is_leaf(n) ? !leaves_[node_to_leaf(n)].has_value() : !parents_[n >> 1].has_value();
}

ByteView RatchetTree::encryption_key(NodeIndex n) const {
    return is_leaf(n) ? ByteView(leaves_[node_to_leaf(n)]->encryption_key) : ByteView(parents_[n >> 1]->encryption_key);
}

Result<RatchetTree> RatchetTree::decode(ByteView encoded) {
    codec::Reader r(encoded);
    RatchetTree t;
    std::vector<std::optional<LeafNode>> leaves;
    std::vector<std::optional<ParentNode>> parents;
    std::uint32_t count = 0;
    r.vector_each([&](codec::Reader& v) {
        const bool leaf_slot = is_leaf(count++);
        std::uint8_t present = 0;
        if (!v.u8(present)) return false;
        if (present > 1) return v.fail(Error(codec::kBadOptional));
        if (leaf_slot) leaves.emplace_back();
        else parents.emplace_back();
        if (present == 0) return true;
        std::uint8_t type = 0;
        if (!v.u8(type)) return false;
        if (type != (leaf_slot ? kLeaf : kParent)) return v.fail(Error(kBadTree));
        if (leaf_slot) {
            leaves.back().emplace();
            return LeafNode::decode(v, *leaves.back());
        }
        parents.back().emplace();
        return ParentNode::decode(v, *parents.back());
    });
    TV_MLS_TRY_STATUS(r.finish());
    // The last node must be set (trailing blanks are never sent), and so a
    // leaf; the tree is then padded with blanks to a power of two.
    if (count == 0 || !is_leaf(count - 1) || !leaves.back()) return fail(kBadTree);
    std::uint32_t n = 1;
    while (n < leaves.size()) n *= 2;
    leaves.resize(n);
    parents.resize(n);  // n - 1 parents plus one unused slot keeps node >> 1 in range
    t.leaves_ = std::move(leaves);
    t.parents_ = std::move(parents);
    for (std::uint32_t p = 0; p + 1 < n; ++p) {
        const auto& pn = t.parents_[p];
        if (!pn) continue;
        const NodeIndex node = 2 * p + 1;
        for (std::uint32_t l : pn->unmerged_leaves) {
            if (l >= n || !in_subtree(node, leaf_to_node(l))) return fail(kBadTree);
        }
    }
    return t;
}

Result<Bytes> RatchetTree::encode() const {
    NodeIndex last = 0;
    bool any = false;
    for (NodeIndex n = 0; n < width(); ++n) {
        if (!blank(n)) {
            last = n;
            any = true;
        }
    }
    codec::Writer w(1024);
    w.vector([&](codec::Writer& v) {
        if (!any) return;
        for (NodeIndex n = 0; n <= last; ++n) {
            if (blank(n)) {
                v.u8(0);
                continue;
            }
            v.u8(1);
            if (is_leaf(n)) {
                v.u8(kLeaf);
                leaves_[node_to_leaf(n)]->encode(v);
            } else {
                v.u8(kParent);
                parents_[n >> 1]->encode(v);
            }
        }
    });
    return std::move(w).finish();
}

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
        child = p;
    }
    return out;
}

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
        u.insert(std::upper_bound(u.begin(), u.end(), l), l);
    }
    leaves_[l] = std::move(leaf);
    return l;
}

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
    truncate();
    return {};
}

void RatchetTree::truncate() {
    while (leaves_.size() > 1) {
        const std::size_t half = leaves_.size() / 2;
        if (std::any_of(leaves_.begin() + static_cast<std::ptrdiff_t>(half), leaves_.end(),
                        [](const auto& x) { return x.has_value(); })) {
            break;
        }
        leaves_.resize(half);
        parents_.resize(half);
        parents_[half - 1].reset();  // the old root; the spare slot stays blank
    }
}

}  // namespace tv::mls::tree
