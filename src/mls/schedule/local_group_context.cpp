#include "mls/schedule/local_group_context.hpp"

#include "mls/tree/local_codec.hpp"

namespace tv::mls::local {

Bytes GroupContext::encode() const {
    Writer w;
    w.u16(1);  // mls10
    w.u16(cipher_suite);
    w.opaque(group_id);
    w.u64(epoch);
    w.opaque(tree_hash);
    w.opaque(confirmed_transcript_hash);
    w.opaque(extensions);
    return w.take();
}

}  // namespace tv::mls::local
