// Tree math: every relation of every node against the shared table.
#include "mls/tree/tree_math.hpp"

#include "registry.hpp"

namespace tv::mls::vectors {
namespace {

using OptFn = std::optional<tree::NodeIndex> (*)(tree::NodeIndex, std::uint32_t);

// Runs fn over the node indices of one JSON column, where entry i is the expected relation of node
// i. A null entry means that the node has no such relation.
Status check_column(const nlohmann::json& c, std::string_view name, std::uint32_t n_leaves, OptFn fn) {
    const auto& col = c.at(std::string(name));
    // Checked before the loop, which runs to the column's own length: a shortened column would
    // otherwise pass with nodes left untested.
    if (col.size() != tree::node_width(n_leaves)) return fail(std::string(name) + ": wrong length");
    for (std::uint32_t i = 0; i < col.size(); ++i) {
        auto got = fn(i, n_leaves);
        // Absence must agree on both sides. With 2 leaves, node 0 is a leaf, so its "left" entry
        // is null and fn must return nothing, while node 1 must return 0.
        bool ok = col[i].is_null() ? !got : (got && *got == col[i].get<std::uint32_t>());
        if (!ok) return fail(std::string(name) + "[" + std::to_string(i) + "] differs");
    }
    return {};
}

Status check(const nlohmann::json& c) {
    const auto n_leaves = c.at("n_leaves").get<std::uint32_t>();
    if (tree::node_width(n_leaves) != c.at("n_nodes").get<std::uint32_t>()) return fail("n_nodes differs");
    if (tree::root(n_leaves) != c.at("root").get<std::uint32_t>()) return fail("root differs");
    // left/right take no width; wrap them so all four share one shape.
    OptFn l = [](tree::NodeIndex x, std::uint32_t) { return tree::left(x); };
    OptFn r = [](tree::NodeIndex x, std::uint32_t) { return tree::right(x); };
    // The OptFn casts give each pair the same type, which the braced list needs.
    for (auto [name, fn] : {std::pair{"left", l}, {"right", r}, {"parent", OptFn(&tree::parent)},
                            {"sibling", OptFn(&tree::sibling)}}) {
        if (auto s = check_column(c, name, n_leaves, fn); !s) return s;
    }
    return {};
}

const bool registered = register_kind("tree-math", &check);

}  // namespace
}  // namespace tv::mls::vectors
