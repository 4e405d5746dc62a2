// Path relations the vectors do not cover (direct path, copath, common
// ancestor, subtree membership), checked against their definitions in terms
// of parent() over every node of trees up to 64 leaves.
#include "mls/tree/tree_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tv::mls::tree {
namespace {

std::set<NodeIndex> ancestors_and_self(NodeIndex x, std::uint32_t n) {
    std::set<NodeIndex> s{x};
    for (auto p = parent(x, n); p; p = parent(*p, n)) s.insert(*p);
    return s;
}

TEST(TreeMath, PathsAgreeWithParentRelation) {
    for (std::uint32_t n = 1; n <= 64; n *= 2) {
        const std::uint32_t w = node_width(n);
        for (NodeIndex x = 0; x < w; ++x) {
            auto d = direct_path(x, n);
            auto c = copath(x, n);
            ASSERT_EQ(d.size(), c.size()) << n << "/" << x;
            NodeIndex child = x;
            for (std::size_t i = 0; i < d.size(); ++i) {
                EXPECT_EQ(parent(child, n), d[i]);
                EXPECT_EQ(sibling(child, n), c[i]);
                child = d[i];
            }
            EXPECT_EQ(child, root(n));
            for (NodeIndex y = 0; y < w; ++y) {
                const auto ax = ancestors_and_self(x, n);
                const auto ay = ancestors_and_self(y, n);
                EXPECT_EQ(in_subtree(x, y), ay.contains(x)) << n << "/" << x << "/" << y;
                // The lowest common member of both ancestor sets.
                NodeIndex want = root(n);
                for (NodeIndex a : ax) {
                    if (ay.contains(a) && level(a) < level(want)) want = a;
                }
                EXPECT_EQ(common_ancestor(x, y), want) << n << "/" << x << "/" << y;
            }
        }
    }
}

TEST(TreeMath, EdgesOfTheTreeHaveNoNeighbours) {
    EXPECT_EQ(parent(root(8), 8), std::nullopt);
    EXPECT_EQ(sibling(root(8), 8), std::nullopt);
    EXPECT_EQ(parent(15, 8), std::nullopt);  // outside a 15-node tree
    EXPECT_EQ(left(4), std::nullopt);
    EXPECT_EQ(right(4), std::nullopt);
    EXPECT_TRUE(direct_path(0, 1).empty());
    EXPECT_TRUE(copath(0, 1).empty());
}

}  // namespace
}  // namespace tv::mls::tree
