// The ratchet tree over a group's life: members join, leave and commit in
// turn, each keeping its own copy of the tree and its own private keys, and
// all copies must stay identical, valid for a joiner, and agree on every
// commit secret. Also the refusals the vectors never exercise: malformed
// trees, tampered trees and tampered update paths.
#include <gtest/gtest.h>

#include <optional>

#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/messages/wire.hpp"
#include "mls/tree/parent_hash.hpp"
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/tree_hash.hpp"
#include "mls/tree/tree_validation.hpp"
#include "mls/tree/treekem.hpp"

namespace tv::mls::tree {
namespace {

const crypto::CipherSuite& cs() { return *crypto::cipher_suite(1); }
const Bytes kGroupId = to_bytes("tree-test-group");

Bytes context_for(ByteView tree_hash) {
    Bytes c = kGroupId;
    c.insert(c.end(), tree_hash.begin(), tree_hash.end());
    return c;
}
const ContextForTreeHash kContext = [](ByteView th) -> Result<Bytes> { return context_for(th); };

struct Member {
    crypto::KeyPair sig;
    LeafNode leaf;  // as in its key package
    Bytes leaf_priv;
    std::optional<RatchetTree> tree;
    std::optional<PathPrivateKeys> keys;
};

Member make_member(int i) {
    Member m;
    m.sig = *cs().signature_generate();
    auto hpke = *cs().hpke().generate_key_pair();
    m.leaf_priv = hpke.private_key;
    m.leaf.encryption_key = hpke.public_key;
    m.leaf.signature_key = m.sig.public_key;
    m.leaf.credential = Credential::basic(to_bytes("member " + std::to_string(i)));
    m.leaf.capabilities.versions = {1};
    m.leaf.capabilities.cipher_suites = {1};
    m.leaf.capabilities.credentials = {credential_types::basic};
    m.leaf.lifetime = {0, UINT64_MAX};
    EXPECT_TRUE(m.leaf.sign(cs(), m.sig.private_key));
    return m;
}

Bytes encoded(const RatchetTree& t) { return *t.encode(); }

class Group {
public:
    std::vector<Member> members;

    // Every current member adds the newcomer to its copy; the newcomer gets
    // a copy of the result (as from a Welcome).
    LeafIndex add(int id) {
        Member m = make_member(id);
        LeafIndex at = 0;
        for (auto& x : members) {
            if (x.tree) at = x.tree->add(m.leaf);
        }
        if (members.empty()) {
            m.tree.emplace(m.leaf);
        } else {
            m.tree = *first_tree();
        }
        m.keys.emplace(at);
        m.keys->set(leaf_to_node(at), Secret(m.leaf_priv));
        members.push_back(std::move(m));
        return at;
    }

    void remove(std::size_t member) {
        const LeafIndex l = members[member].keys->own_leaf();
        members[member].tree.reset();
        for (auto& x : members) {
            if (x.tree) {
                ASSERT_TRUE(x.tree->remove(l));
                x.keys->prune(*x.tree);
            }
        }
    }

    // `committer` sends a path; everyone else (but the new leaves, which
    // would join by Welcome) applies it and must reach the same secret.
    void commit(std::size_t committer, std::vector<LeafIndex> new_leaves = {}) {
        Member& c = members[committer];
        ASSERT_TRUE(c.tree) << "member " << committer << " has left";
        auto created = create_update_path(cs(), *c.tree, *c.keys, *c.tree->leaf(c.keys->own_leaf()),
                                          c.sig.private_key, kGroupId, new_leaves, kContext);
        ASSERT_TRUE(created) << created.error().text();
        for (auto& x : members) {
            if (&x == &c || !x.tree) continue;
            const LeafIndex me = x.keys->own_leaf();
            if (std::find(new_leaves.begin(), new_leaves.end(), me) != new_leaves.end()) {
                x.tree = *c.tree;  // joins with the committed tree
                continue;
            }
            auto applied = apply_update_path(cs(), *x.tree, *x.keys, c.keys->own_leaf(), created->path, kGroupId,
                                             new_leaves, kContext);
            ASSERT_TRUE(applied) << "leaf " << me << ": " << applied.error().text();
            EXPECT_EQ(Bytes(applied->commit_secret.view().begin(), applied->commit_secret.view().end()),
                      Bytes(created->commit_secret.view().begin(), created->commit_secret.view().end()));
        }
        last_path = created->path;
        last_committer = c.keys->own_leaf();
    }

    void expect_consistent() {
        const RatchetTree& t = *first_tree();
        ASSERT_TRUE(validate_tree(cs(), t, kGroupId));
        for (auto& x : members) {
            if (!x.tree) continue;
            EXPECT_EQ(encoded(*x.tree), encoded(t)) << "leaf " << x.keys->own_leaf();
            EXPECT_TRUE(x.keys->check_against(cs(), *x.tree)) << "leaf " << x.keys->own_leaf();
        }
        // A joiner decoding the sent form gets the same tree.
        auto round = RatchetTree::decode(encoded(t));
        ASSERT_TRUE(round);
        EXPECT_EQ(*root_tree_hash(cs(), *round), *root_tree_hash(cs(), t));
    }

    const RatchetTree* first_tree() const {
        for (const auto& x : members) {
            if (x.tree) return &*x.tree;
        }
        return nullptr;
    }

    UpdatePath last_path;
    LeafIndex last_committer = 0;
};

TEST(RatchetTreeLife, MembersStayInStepThroughAddsRemovesAndCommits) {
    Group g;
    for (int i = 0; i < 4; ++i) g.add(i);
    g.commit(0);
    g.expect_consistent();
    EXPECT_EQ(g.add(4), 4u);  // the tree doubles to eight leaves
    EXPECT_EQ(g.first_tree()->n_leaves(), 8u);
    g.commit(4);  // sets the root only
    g.add(5);     // unmerged at the root
    EXPECT_EQ(g.first_tree()->parent_node(root(8))->unmerged_leaves, std::vector<std::uint32_t>{5});
    g.expect_consistent();
    g.commit(1);  // leaf 5 decrypts with its own leaf key
    g.expect_consistent();
    g.remove(2);  // leaf 2 blank, a hole inside the tree
    const LeafIndex six = g.add(6);
    EXPECT_EQ(six, 2u);  // the leftmost blank leaf is reused
    g.commit(3, {six});
    // The newcomer got nothing in the path: one ciphertext fewer than the
    // copath resolution.
    g.expect_consistent();
    g.remove(4);
    g.remove(5);
    EXPECT_EQ(g.first_tree()->n_leaves(), 4u);  // right half empty: truncated
    g.commit(6);  // the member that took over leaf 2
    g.expect_consistent();
}

TEST(RatchetTreeLife, RemovingTheLastMembersShrinksToOneLeaf) {
    Group g;
    for (int i = 0; i < 3; ++i) g.add(i);
    g.remove(2);
    EXPECT_EQ(g.first_tree()->n_leaves(), 2u);
    g.remove(1);
    EXPECT_EQ(g.first_tree()->n_leaves(), 1u);
    g.commit(0);  // an empty filtered path still yields a commit secret
    g.expect_consistent();
}

TEST(RatchetTreeDecode, RefusesMalformedTrees) {
    const Member m = make_member(0);
    auto leaf = [&] { return std::optional<mls::Node>(mls::Node{m.leaf}); };
    auto parent = [](std::vector<std::uint32_t> unmerged) {
        ParentNode p;
        p.encryption_key = Bytes(32, 7);
        p.unmerged_leaves = std::move(unmerged);
        return std::optional<mls::Node>(mls::Node{p});
    };
    const std::optional<mls::Node> blank;
    struct Case {
        const char* name;
        std::vector<std::optional<mls::Node>> nodes;
        bool ok;
    };
    const Case cases[] = {
        {"two leaves", {leaf(), blank, leaf()}, true},
        {"empty", {}, false},
        {"trailing blank", {leaf(), blank, blank}, false},
        {"ends on a parent", {leaf(), parent({})}, false},
        {"parent in a leaf slot", {parent({}), blank, leaf()}, false},
        {"leaf in a parent slot", {leaf(), leaf(), leaf()}, false},
        {"unmerged leaf outside the tree", {leaf(), parent({2}), leaf()}, false},
        {"unmerged leaf outside the subtree", {leaf(), parent({2}), leaf(), blank, leaf()}, false},
        {"unmerged leaves unsorted", {leaf(), blank, leaf(), parent({2, 0}), leaf()}, false},
        {"unmerged leaves sorted", {leaf(), blank, leaf(), parent({0, 2}), leaf()}, true},
    };
    for (const auto& c : cases) {
        auto bytes = encode_to_bytes(mls::RatchetTree{c.nodes});
        ASSERT_TRUE(bytes) << c.name;
        auto t = RatchetTree::decode(*bytes);
        EXPECT_EQ(t.has_value(), c.ok) << c.name;
        if (t) {
            EXPECT_EQ(*t->encode(), *bytes) << c.name;
        }
    }
}

// A four-member group after one commit from leaf 0, for tampering.
Group committed_group() {
    Group g;
    for (int i = 0; i < 4; ++i) g.add(i);
    g.commit(0);
    return g;
}

TEST(RatchetTreeValidation, RefusesTamperedTrees) {
    Group g = committed_group();
    struct Case {
        const char* name;
        void (*tamper)(RatchetTree&);
        const Sentinel* want;
    };
    const Case cases[] = {
        {"leaf signature", [](RatchetTree& t) { t.leaf(1)->signature[0] ^= 1; }, &kLeafSignatureInvalid},
        {"parent key", [](RatchetTree& t) { t.parent_node(1)->encryption_key[0] ^= 1; }, &kParentHashInvalid},
        {"parent's parent hash", [](RatchetTree& t) { t.parent_node(1)->parent_hash[0] ^= 1; },
         &kParentHashInvalid},
        {"parent set by nobody", [](RatchetTree& t) { t.parent_node(5) = t.parent_node(1); }, &kParentHashInvalid},
        {"unmerged leaf not a member",
         [](RatchetTree& t) {
             t.leaf(3).reset();
             t.parent_node(3)->unmerged_leaves = {3};
         },
         &kUnmergedInconsistent},
    };
    for (const auto& c : cases) {
        RatchetTree t = *g.first_tree();
        c.tamper(t);
        auto r = validate_tree(cs(), t, kGroupId);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().is(*c.want)) << c.name << ": " << r.error().text();
    }
}

TEST(TreeKem, RefusesTamperedUpdatePaths) {
    Group g = committed_group();
    auto& sender = g.members[1];
    RatchetTree sender_tree = *sender.tree;
    auto created = create_update_path(cs(), sender_tree, *sender.keys, *sender_tree.leaf(1), sender.sig.private_key,
                                      kGroupId, {}, kContext);
    ASSERT_TRUE(created);
    struct Case {
        const char* name;
        void (*tamper)(UpdatePath&);
        const Sentinel* want;  // nullptr: any failure
    };
    const Case cases[] = {
        {"node key swapped", [](UpdatePath& p) { p.nodes[1].encryption_key[0] ^= 1; }, &kParentHashInvalid},
        {"node dropped", [](UpdatePath& p) { p.nodes.pop_back(); }, &kPathLengthMismatch},
        {"leaf not from a commit",
         [](UpdatePath& p) { p.leaf_node.leaf_node_source = LeafNodeSource::update; }, &kLeafNotCommit},
        {"leaf signature", [](UpdatePath& p) { p.leaf_node.signature[3] ^= 1; }, &kLeafSignatureInvalid},
        {"leaf parent hash", [](UpdatePath& p) { p.leaf_node.parent_hash[0] ^= 1; }, nullptr},
        {"ciphertext", [](UpdatePath& p) {
             for (auto& n : p.nodes) {
                 for (auto& ct : n.encrypted_path_secret) ct.ciphertext[0] ^= 1;
             }
         }, nullptr},
        {"ciphertext missing", [](UpdatePath& p) {
             for (auto& n : p.nodes) n.encrypted_path_secret.clear();
         }, &kPathNotForUs},
    };
    for (const auto& c : cases) {
        UpdatePath p = created->path;
        c.tamper(p);
        for (std::size_t m : {0u, 2u, 3u}) {
            RatchetTree& t = *g.members[m].tree;
            const Bytes before = encoded(t);
            auto r = apply_update_path(cs(), t, *g.members[m].keys, 1, p, kGroupId, {}, kContext);
            ASSERT_FALSE(r) << c.name << " at member " << m;
            if (c.want) {
                EXPECT_TRUE(r.error().is(*c.want)) << c.name << ": " << r.error().text();
            }
            // A refused path changes neither the tree nor the keys.
            EXPECT_EQ(encoded(t), before) << c.name;
            EXPECT_TRUE(g.members[m].keys->check_against(cs(), t)) << c.name;
        }
    }
    // The untampered path still goes through for everyone afterwards.
    for (std::size_t m : {0u, 2u, 3u}) {
        auto r = apply_update_path(cs(), *g.members[m].tree, *g.members[m].keys, 1, created->path, kGroupId, {},
                                   kContext);
        ASSERT_TRUE(r) << m << ": " << r.error().text();
    }
}

}  // namespace
}  // namespace tv::mls::tree
