/*
 * Writes and reads the group context fields in one fixed order; both functions must change
 * together, and reading stops at the first field that fails or at a repeated extension type.
 */
#include "mls/messages/group_context.hpp"

namespace tv::mls {

void GroupContext::encode(codec::Writer& w) const {
    w.u16(static_cast<std::uint16_t>(version));
    w.u16(cipher_suite);
    w.opaque(group_id);
    w.u64(epoch);
    w.opaque(tree_hash);
    w.opaque(confirmed_transcript_hash);
    encode_list(w, extensions);
}

bool GroupContext::decode(codec::Reader& r) {
    return decode_version(r, version) && r.u16(cipher_suite) && r.opaque(group_id) && r.u64(epoch) &&
           r.opaque(tree_hash) && r.opaque(confirmed_transcript_hash) && decode_extension_list(r, extensions);
}

}  // namespace tv::mls
