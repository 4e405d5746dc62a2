#pragma once
// The secret tree of an epoch (RFC 9420 §9): per-member handshake and
// application hash ratchets grown from the encryption secret.
//
// Secrets are derived lazily along the path to a leaf and deleted as soon as
// they are consumed: a parent's secret once both children exist, a leaf's once
// its two ratchets exist, a ratchet secret once its successor exists, and a
// key/nonce once it is handed out. Keys of skipped generations are kept for
// out-of-order delivery, bounded by RatchetLimits.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/secret.hpp"
#include "mls/tree/tree_math.hpp"

namespace tv::mls::schedule {

enum class ContentKind : std::uint8_t { handshake = 0, application = 1 };

struct RatchetLimits {
    // Keys of skipped generations kept per ratchet; the oldest is dropped
    // first when more are skipped.
    std::uint32_t max_skipped = 32;
    // How far ahead of the next expected generation a message may be. Bounds
    // the work an attacker can force by naming a huge generation.
    std::uint32_t max_forward = 1024;

    bool operator==(const RatchetLimits&) const = default;
};

struct KeyAndNonce {
    std::uint32_t generation = 0;
    Secret key;
    Secret nonce;
};

inline constexpr Sentinel kBadLeaf{"mls: sender leaf outside the tree"};
inline constexpr Sentinel kGenerationConsumed{"mls: key generation already used or expired"};
inline constexpr Sentinel kGenerationTooFar{"mls: key generation too far ahead"};

class SecretTree {
public:
    SecretTree(const crypto::CipherSuite& cs, ByteView encryption_secret, std::uint32_t n_leaves,
               RatchetLimits limits = {});

    // Sender: the next unused key of the leaf's ratchet.
    Result<KeyAndNonce> next_key(tree::LeafIndex leaf, ContentKind kind);
    // Receiver: the key of a given generation. Each generation is handed out
    // once; skipped ones stay available within the limits.
    Result<KeyAndNonce> key_for(tree::LeafIndex leaf, ContentKind kind, std::uint32_t generation);

    // The whole state, for keeping the tree between runs: the node secrets
    // still held, and every opened ratchet with its position and the keys of
    // the generations it skipped. A decoded tree hands out exactly the keys
    // the encoded one would have, and refuses the same generations.
    void encode(codec::Writer& w) const;
    // `n_leaves` and `limits` are those the tree was made with.
    static Result<SecretTree> decode(const crypto::CipherSuite& cs, codec::Reader& r, std::uint32_t n_leaves,
                                     RatchetLimits limits);
    // Bytes encode() writes at most, so a writer can reserve them once and
    // leave no copies of secrets behind when it grows.
    std::size_t encoded_size_bound() const;

private:
    struct Ratchet {
        Secret secret;  // secret of generation `next`
        std::uint32_t next = 0;
        std::map<std::uint32_t, KeyAndNonce> skipped;
    };
    struct LeafRatchets {
        Ratchet r[2];
    };

    Result<Ratchet*> ratchet(tree::LeafIndex leaf, ContentKind kind);
    Result<KeyAndNonce> step(Ratchet& r);

    const crypto::CipherSuite* cs_;
    std::uint32_t n_leaves_;
    RatchetLimits limits_;
    std::vector<Secret> node_secrets_;                  // indexed by node; empty once consumed
    std::vector<std::optional<LeafRatchets>> leaves_;  // set once a leaf is opened
};

// Key and nonce that protect a PrivateMessage's sender data, from the first
// KDF.Nh bytes of its content ciphertext (RFC 9420 §6.3.2).
Result<Secret> sender_data_key(const crypto::CipherSuite& cs, ByteView sender_data_secret, ByteView ciphertext);
Result<Secret> sender_data_nonce(const crypto::CipherSuite& cs, ByteView sender_data_secret, ByteView ciphertext);

}  // namespace tv::mls::schedule
