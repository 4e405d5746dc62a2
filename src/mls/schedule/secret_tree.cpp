/*
 * Hands out one-time message keys from a tree of secrets that is consumed as it is used. next_key
 * and key_for both go through ratchet(), which opens a leaf on first use by splitting ancestor
 * secrets down to it, then step() derives one generation and advances. key_for also stores the
 * keys it passes over so late messages can still be read. The cipher suite is kept by pointer and
 * must outlive the tree.
 */
#include "mls/schedule/secret_tree.hpp"

#include <algorithm>

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls::schedule {
namespace {

// Spelled as arrays so that no terminating zero enters the derivation context.
const std::uint8_t kLeft[] = {'l', 'e', 'f', 't'};
const std::uint8_t kRight[] = {'r', 'i', 'g', 'h', 't'};

Result<Secret> expand(const crypto::CipherSuite& cs, ByteView secret, std::string_view label, ByteView context,
                      std::size_t length) {
    TV_TRY(r, crypto::expand_with_label(cs, secret, label, context, static_cast<std::uint16_t>(length)));
    return Secret(std::move(*r));
}

Result<Secret> tree_secret(const crypto::CipherSuite& cs, ByteView secret, std::string_view label,
                           std::uint32_t generation, std::size_t length) {
    TV_TRY(r, crypto::derive_tree_secret(cs, secret, label, generation, static_cast<std::uint16_t>(length)));
    return Secret(std::move(*r));
}

}  // namespace

SecretTree::SecretTree(const crypto::CipherSuite& cs, ByteView encryption_secret, std::uint32_t n_leaves,
                       RatchetLimits limits)
    : cs_(&cs), n_leaves_(n_leaves), limits_(limits), node_secrets_(tree::node_width(n_leaves)), leaves_(n_leaves) {
    // Only the root starts with a secret; an empty tree has no root to fill.
    if (n_leaves > 0) node_secrets_[tree::root(n_leaves)] = Secret(encryption_secret);
}

Result<SecretTree::Ratchet*> SecretTree::ratchet(tree::LeafIndex leaf, ContentKind kind) {
    if (leaf >= n_leaves_) return fail(kBadLeaf);
    auto& slot = leaves_[leaf];
    if (!slot) {
        // Walk down from the lowest ancestor that still holds its secret,
        // splitting each node into its two children and dropping it.
        const tree::NodeIndex target = tree::leaf_to_node(leaf);
        // Collects nodes from the leaf upward until one holds a secret. With 4 leaves, opening
        // leaf 2 first gives nodes 4, 5, 3; splitting 3 fills 1 and 5, and splitting 5 fills 4 and
        // 6. Leaf 3 later finds its secret waiting in node 6.
        std::vector<tree::NodeIndex> down{target};
        for (auto p = tree::parent(target, n_leaves_); node_secrets_[down.back()].empty() && p;
             p = tree::parent(*p, n_leaves_)) {
            down.push_back(*p);
        }
        if (node_secrets_[down.back()].empty()) return fail(kGenerationConsumed);
        for (std::size_t i = down.size() - 1; i > 0; --i) {
            const tree::NodeIndex n = down[i];
            TV_TRY(l, expand(*cs_, node_secrets_[n], "tree", kLeft, cs_->hash_size()));
            TV_TRY(r, expand(*cs_, node_secrets_[n], "tree", kRight, cs_->hash_size()));
            node_secrets_[*tree::left(n)] = std::move(*l);
            node_secrets_[*tree::right(n)] = std::move(*r);
            // Cleared only after both children are stored, because the sibling subtree can no
            // longer be derived afterwards.
            node_secrets_[n].clear();
        }
        Secret& leaf_secret = node_secrets_[target];
        TV_TRY(hs, expand(*cs_, leaf_secret, "handshake", {}, cs_->hash_size()));
        TV_TRY(app, expand(*cs_, leaf_secret, "application", {}, cs_->hash_size()));
        leaf_secret.clear();
        // The slot is set after both derivations succeed, so an opened leaf has both ratchets.
        slot.emplace();
        slot->r[0].secret = std::move(*hs);
        slot->r[1].secret = std::move(*app);
    }
    return &slot->r[static_cast<int>(kind)];
}

Result<KeyAndNonce> SecretTree::step(Ratchet& r) {
    KeyAndNonce k;
    k.generation = r.next;
    // All three values come from the current secret, so it is replaced last; a failed derivation
    // leaves the ratchet where it was.
    TV_TRY(key, tree_secret(*cs_, r.secret, "key", r.next, cs_->aead_key_size()));
    TV_TRY(nonce, tree_secret(*cs_, r.secret, "nonce", r.next, cs_->aead_nonce_size()));
    TV_TRY(next, tree_secret(*cs_, r.secret, "secret", r.next, cs_->hash_size()));
    k.key = std::move(*key);
    k.nonce = std::move(*nonce);
    r.secret = std::move(*next);
    ++r.next;
    return k;
}

Result<KeyAndNonce> SecretTree::next_key(tree::LeafIndex leaf, ContentKind kind) {
    TV_TRY(r, ratchet(leaf, kind));
    // Stops before the increment in step() could wrap to 0 and reuse generation numbers.
    if ((*r)->next == UINT32_MAX) return fail(kGenerationTooFar);
    return step(**r);
}

Result<KeyAndNonce> SecretTree::key_for(tree::LeafIndex leaf, ContentKind kind, std::uint32_t generation) {
    TV_TRY(rr, ratchet(leaf, kind));
    Ratchet& r = **rr;
    if (generation < r.next) {
        auto it = r.skipped.find(generation);
        if (it == r.skipped.end()) return fail(kGenerationConsumed);
        KeyAndNonce k = std::move(it->second);
        r.skipped.erase(it);
        return k;
    }
    // The subtraction cannot underflow, as smaller generations returned above. With next at 5 and
    // max_forward 1024, generation 1029 is accepted and 1030 refused before any step is taken.
    if (generation - r.next > limits_.max_forward || generation == UINT32_MAX) return fail(kGenerationTooFar);
    while (r.next < generation) {
        TV_TRY(k, step(r));
        // Without this, a limit of 0 would erase from an empty map.
        if (limits_.max_skipped == 0) continue;
        // The map is ordered by generation, so begin() is the oldest. With max_skipped 2, jumping
        // from 0 to 3 keeps 1 and 2 and drops 0.
        if (r.skipped.size() >= limits_.max_skipped) r.skipped.erase(r.skipped.begin());
        r.skipped.emplace(k->generation, std::move(*k));
    }
    return step(r);
}

Result<Secret> sender_data_key(const crypto::CipherSuite& cs, ByteView sender_data_secret, ByteView ciphertext) {
    // Clamped because first() requires a count no larger than the span; a short ciphertext is used
    // whole.
    return expand(cs, sender_data_secret, "key", ciphertext.first(std::min(ciphertext.size(), cs.hash_size())),
                  cs.aead_key_size());
}

Result<Secret> sender_data_nonce(const crypto::CipherSuite& cs, ByteView sender_data_secret, ByteView ciphertext) {
    return expand(cs, sender_data_secret, "nonce", ciphertext.first(std::min(ciphertext.size(), cs.hash_size())),
                  cs.aead_nonce_size());
}

}  // namespace tv::mls::schedule
