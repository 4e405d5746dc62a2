// Keeping a secret tree between runs. Layout (TLS presentation language):
//
//   struct { uint32 node; opaque secret<V>; } HeldNode;
//   struct { uint32 generation; opaque key<V>; opaque nonce<V>; } SkippedKey;
//   struct { opaque secret<V>; uint32 next; SkippedKey skipped<V>; } RatchetState;
//   struct { uint32 leaf; RatchetState handshake; RatchetState application; } OpenedLeaf;
//   struct { HeldNode nodes<V>; OpenedLeaf leaves<V>; } SecretTreeState;
//
// Nodes, leaves and skipped generations are in ascending order, each once.
#include "mls/codec/errors.hpp"
#include "mls/schedule/secret_tree.hpp"

namespace tv::mls::schedule {
namespace {

// A secret read straight into its wiped holder.
bool read_secret(codec::Reader& r, Secret& out, std::size_t size) {
    Bytes b;
    if (!r.opaque(b)) return false;
    if (b.size() != size) {
        secure_wipe(b);
        return r.fail(Error(codec::kBadValue));
    }
    out = Secret(std::move(b));
    return true;
}

// Ascending order, each value once: a stored state is what encode() wrote.
bool ascending(codec::Reader& r, std::optional<std::uint32_t>& last, std::uint32_t value) {
    if (last && value <= *last) return r.fail(Error(codec::kBadValue));
    last = value;
    return true;
}

}  // namespace

std::size_t SecretTree::encoded_size_bound() const {
    // Every field behind a 4-byte size or as a uint32, and two vector headers
    // per nesting level.
    constexpr std::size_t kField = 4;
    std::size_t n = 4 * kField;
    for (const Secret& s : node_secrets_) {
        if (!s.empty()) n += kField + kField + s.size();
    }
    for (const auto& leaf : leaves_) {
        if (!leaf) continue;
        n += kField;
        for (const Ratchet& r : leaf->r) {
            n += kField + r.secret.size() + kField + kField;
            for (const auto& [gen, k] : r.skipped) n += kField + 2 * kField + k.key.size() + k.nonce.size();
        }
    }
    return n;
}

void SecretTree::encode(codec::Writer& w) const {
    w.vector([&](codec::Writer& nodes) {
        for (std::size_t n = 0; n < node_secrets_.size(); ++n) {
            if (node_secrets_[n].empty()) continue;
            nodes.u32(static_cast<std::uint32_t>(n));
            nodes.opaque(node_secrets_[n].view());
        }
    });
    w.vector([&](codec::Writer& leaves) {
        for (std::size_t l = 0; l < leaves_.size(); ++l) {
            if (!leaves_[l]) continue;
            leaves.u32(static_cast<std::uint32_t>(l));
            for (const Ratchet& r : leaves_[l]->r) {
                leaves.opaque(r.secret.view());
                leaves.u32(r.next);
                leaves.vector([&](codec::Writer& skipped) {
                    for (const auto& [gen, k] : r.skipped) {
                        skipped.u32(gen);
                        skipped.opaque(k.key.view());
                        skipped.opaque(k.nonce.view());
                    }
                });
            }
        }
    });
}

Result<SecretTree> SecretTree::decode(const crypto::CipherSuite& cs, codec::Reader& r, std::uint32_t n_leaves,
                                      RatchetLimits limits) {
    SecretTree t(cs, {}, n_leaves, limits);
    const std::size_t nh = cs.hash_size();

    std::optional<std::uint32_t> last_node;
    r.vector_each([&](codec::Reader& in) {
        std::uint32_t node = 0;
        if (!in.u32(node) || !ascending(in, last_node, node)) return false;
        if (node >= t.node_secrets_.size()) return in.fail(Error(codec::kBadValue));
        return read_secret(in, t.node_secrets_[node], nh);
    });

    std::optional<std::uint32_t> last_leaf;
    r.vector_each([&](codec::Reader& in) {
        std::uint32_t leaf = 0;
        if (!in.u32(leaf) || !ascending(in, last_leaf, leaf)) return false;
        if (leaf >= n_leaves) return in.fail(Error(codec::kBadValue));
        LeafRatchets& opened = t.leaves_[leaf].emplace();
        for (Ratchet& ratchet : opened.r) {
            if (!read_secret(in, ratchet.secret, nh) || !in.u32(ratchet.next)) return false;
            std::optional<std::uint32_t> last_gen;
            const bool ok = in.vector_each([&](codec::Reader& s) {
                KeyAndNonce k;
                if (!s.u32(k.generation) || !ascending(s, last_gen, k.generation)) return false;
                if (k.generation >= ratchet.next) return s.fail(Error(codec::kBadValue));
                if (!read_secret(s, k.key, cs.aead_key_size()) || !read_secret(s, k.nonce, cs.aead_nonce_size())) {
                    return false;
                }
                ratchet.skipped.emplace(k.generation, std::move(k));
                return true;
            });
            if (!ok) return false;
        }
        return true;
    });

    TV_TRY_STATUS(r.status());
    return t;
}

}  // namespace tv::mls::schedule
