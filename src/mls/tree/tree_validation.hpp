#pragma once
// Checks a joiner runs over a tree it receives (RFC 9420 §12.4.3.1, §7.9.2,
// §7.3): every leaf signed by its own key, every set parent bound by a
// parent hash chain, unmerged leaves consistent with the parents above them.
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/ratchet_tree.hpp"

namespace tv::mls::tree {

inline constexpr Sentinel kLeafSignatureInvalid{"mls: leaf node signature invalid"};
inline constexpr Sentinel kUnmergedInconsistent{"mls: unmerged leaf missing from a parent above it"};


Status validate_tree(const crypto::CipherSuite& cs, const RatchetTree& t, ByteView group_id);

}  // namespace tv::mls::tree
