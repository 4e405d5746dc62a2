#include "mls/schedule/secret_tree.hpp"

#include "mls/tree/local_crypto.hpp"

namespace tv::mls::schedule {
namespace {
using namespace tv::mls::local;
const std::uint8_t kLeft[] = {'l', 'e', 'f', 't'};
const std::uint8_t kRight[] = {'r', 'i', 'g', 'h', 't'};

void wipe_ratchet_secret(Bytes& b) {
    secure_wipe(b);
    b.clear();
}
}  // namespace

SecretTree::SecretTree(ByteView encryption_secret, std::uint32_t n_leaves, RatchetLimits limits)
    : n_leaves_(n_leaves), limits_(limits), node_secrets_(tree::node_width(n_leaves)), leaves_(n_leaves) {
    if (n_leaves > 0) node_secrets_[tree::root(n_leaves)].assign(encryption_secret.begin(), encryption_secret.end());
}

SecretTree::~SecretTree() {
    for (Bytes& b : node_secrets_) secure_wipe(b);
    for (auto& l : leaves_) {
        if (l) {
            for (Ratchet& r : l->r) secure_wipe(r.secret);
        }
    }
}

Result<SecretTree::Ratchet*> SecretTree::ratchet(tree::LeafIndex leaf, ContentKind kind) {
    if (leaf >= n_leaves_) return fail(kBadLeaf);
    auto& slot = leaves_[leaf];
    if (!slot) {
        // Walk down from the lowest ancestor that still holds its secret,
        // splitting each node into its two children and dropping it.
        const tree::NodeIndex target = tree::leaf_to_node(leaf);
        std::vector<tree::NodeIndex> down{target};
        for (auto p = tree::parent(target, n_leaves_); node_secrets_[down.back()].empty() && p;
             p = tree::parent(*p, n_leaves_)) {
            down.push_back(*p);
        }
        if (node_secrets_[down.back()].empty()) return fail(kGenerationConsumed);
        for (std::size_t i = down.size() - 1; i > 0; --i) {
            const tree::NodeIndex n = down[i];
            Bytes& s = node_secrets_[n];
            node_secrets_[*tree::left(n)] = expand_with_label(s, "tree", kLeft, kHashLen);
            node_secrets_[*tree::right(n)] = expand_with_label(s, "tree", kRight, kHashLen);
            wipe_ratchet_secret(s);
        }
        Bytes& leaf_secret = node_secrets_[target];
        slot.emplace();
        slot->r[0].secret = expand_with_label(leaf_secret, "handshake", {}, kHashLen);
        slot->r[1].secret = expand_with_label(leaf_secret, "application", {}, kHashLen);
        wipe_ratchet_secret(leaf_secret);
    }
    return &slot->r[static_cast<int>(kind)];
}

KeyAndNonce SecretTree::step(Ratchet& r) {
    KeyAndNonce k;
    k.generation = r.next;
    k.key = derive_tree_secret(r.secret, "key", r.next, kAeadKeyLen);
    k.nonce = derive_tree_secret(r.secret, "nonce", r.next, kAeadNonceLen);
    Bytes next = derive_tree_secret(r.secret, "secret", r.next, kHashLen);
    secure_wipe(r.secret);
    r.secret = std::move(next);
    ++r.next;
    return k;
}

Result<KeyAndNonce> SecretTree::next_key(tree::LeafIndex leaf, ContentKind kind) {
    auto r = ratchet(leaf, kind);
    if (!r) return fail(r.error());
    if ((*r)->next == UINT32_MAX) return fail(kGenerationTooFar);
    return step(**r);
}

Result<KeyAndNonce> SecretTree::key_for(tree::LeafIndex leaf, ContentKind kind, std::uint32_t generation) {
    auto rr = ratchet(leaf, kind);
    if (!rr) return fail(rr.error());
    Ratchet& r = **rr;
    if (generation < r.next) {
        auto it = r.skipped.find(generation);
        if (it == r.skipped.end()) return fail(kGenerationConsumed);
        KeyAndNonce k = std::move(it->second);
        r.skipped.erase(it);
        return k;
    }
    if (generation - r.next > limits_.max_forward || generation == UINT32_MAX) return fail(kGenerationTooFar);
    while (r.next < generation) {
        KeyAndNonce k = step(r);
        if (limits_.max_skipped == 0) continue;
        if (r.skipped.size() >= limits_.max_skipped) r.skipped.erase(r.skipped.begin());
        r.skipped.emplace(k.generation, std::move(k));
    }
    return step(r);
}

Bytes sender_data_key(ByteView sender_data_secret, ByteView ciphertext) {
    return expand_with_label(sender_data_secret, "key", ciphertext.first(std::min(ciphertext.size(), kHashLen)),
                             kAeadKeyLen);
}

Bytes sender_data_nonce(ByteView sender_data_secret, ByteView ciphertext) {
    return expand_with_label(sender_data_secret, "nonce", ciphertext.first(std::min(ciphertext.size(), kHashLen)),
                             kAeadNonceLen);
}

}  // namespace tv::mls::schedule
