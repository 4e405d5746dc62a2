/*
 * Encodes and decodes the Welcome message and the per-member secrets it delivers. A joiner uses
 * find to pick its entry from Welcome; the plaintext of that entry is a GroupSecrets, which should
 * be wiped after use.
 */
#include "mls/messages/welcome.hpp"

#include <algorithm>

namespace tv::mls {

void GroupSecrets::encode(codec::Writer& w) const {
    w.opaque(joiner_secret);
    w.optional(path_secret, [](codec::Writer& o, const Bytes& s) { o.opaque(s); });
    encode_list(w, psks);
}

bool GroupSecrets::decode(codec::Reader& r) {
    return r.opaque(joiner_secret) && r.optional(path_secret, [](codec::Reader& o, Bytes& s) { return o.opaque(s); }) &&
           decode_list(r, psks);
}

void GroupSecrets::wipe() {
    secure_wipe(joiner_secret);
    // Dereferencing an empty optional is undefined, so an absent path secret is skipped.
    if (path_secret) secure_wipe(*path_secret);
}

void EncryptedGroupSecrets::encode(codec::Writer& w) const {
    w.opaque(new_member);
    encrypted_group_secrets.encode(w);
}

bool EncryptedGroupSecrets::decode(codec::Reader& r) {
    return r.opaque(new_member) && encrypted_group_secrets.decode(r);
}

void Welcome::encode(codec::Writer& w) const {
    w.u16(cipher_suite);
    encode_list(w, secrets);
    w.opaque(encrypted_group_info);
}

bool Welcome::decode(codec::Reader& r) {
    return r.u16(cipher_suite) && decode_list(r, secrets) && r.opaque(encrypted_group_info);
}

// Compares length as well as content and returns the first match, or nullptr. The pointer refers
// into secrets, so changing that vector can invalidate it.
const EncryptedGroupSecrets* Welcome::find(ByteView ref) const {
    auto it = std::find_if(secrets.begin(), secrets.end(), [&](const EncryptedGroupSecrets& s) {
        return std::equal(s.new_member.begin(), s.new_member.end(), ref.begin(), ref.end());
    });
    return it == secrets.end() ? nullptr : &*it;
}

}  // namespace tv::mls
