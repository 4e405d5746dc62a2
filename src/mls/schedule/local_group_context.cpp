/*
 * Serializes the group state that the key schedule binds into its secrets. Field order is part of
 * the format: members must produce identical bytes to derive identical keys.
 */
#include "mls/schedule/local_group_context.hpp"

#include "mls/codec/writer.hpp"

namespace tv::mls::local {

Result<Bytes> GroupContext::encode() const {
    codec::Writer w(64 + group_id.size() + tree_hash.size() + confirmed_transcript_hash.size() + extensions.size());
    w.u16(1);  // mls10
    w.u16(cipher_suite);
    w.opaque(group_id);
    w.u64(epoch);
    w.opaque(tree_hash);
    w.opaque(confirmed_transcript_hash);
    w.opaque(extensions);
    return std::move(w).finish();
}

}  // namespace tv::mls::local
