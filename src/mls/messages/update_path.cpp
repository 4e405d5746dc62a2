/*
 * Reads and writes an update path from the inside out: UpdatePath delegates to UpdatePathNode,
 * which delegates to HPKECiphertext. The && chains read fields in encode order and stop at the
 * first failure, leaving later fields untouched.
 */
#include "mls/messages/update_path.hpp"

namespace tv::mls {

void HPKECiphertext::encode(codec::Writer& w) const {
    w.opaque(kem_output);
    w.opaque(ciphertext);
}

bool HPKECiphertext::decode(codec::Reader& r) { return r.opaque(kem_output) && r.opaque(ciphertext); }

void UpdatePathNode::encode(codec::Writer& w) const {
    w.opaque(encryption_key);
    encode_list(w, encrypted_path_secret);
}

bool UpdatePathNode::decode(codec::Reader& r) {
    return r.opaque(encryption_key) && decode_list(r, encrypted_path_secret);
}

void UpdatePath::encode(codec::Writer& w) const {
    leaf_node.encode(w);
    encode_list(w, nodes);
}

bool UpdatePath::decode(codec::Reader& r) { return leaf_node.decode(r) && decode_list(r, nodes); }

}  // namespace tv::mls
