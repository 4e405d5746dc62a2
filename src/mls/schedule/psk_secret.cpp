#include "mls/schedule/psk_secret.hpp"

#include "mls/tree/local_crypto.hpp"

namespace tv::mls::schedule {

void PskId::encode(local::Writer& w) const {
    w.u8(static_cast<std::uint8_t>(type));
    if (type == PskType::external) {
        w.opaque(psk_id);
    } else {
        w.u8(static_cast<std::uint8_t>(usage));
        w.opaque(psk_group_id);
        w.u64(psk_epoch);
    }
    w.opaque(psk_nonce);
}

Bytes psk_secret(std::span<const PskInput> psks) {
    using namespace tv::mls::local;
    Bytes secret(kHashLen, 0);
    const auto count = static_cast<std::uint16_t>(psks.size());
    for (std::uint16_t i = 0; i < count; ++i) {
        Writer label;  // PSKLabel
        psks[i].id.encode(label);
        label.u16(i);
        label.u16(count);
        Bytes extracted = extract({}, psks[i].psk);
        Bytes input = expand_with_label(extracted, "derived psk", label.bytes(), kHashLen);
        Bytes next = extract(input, secret);
        secure_wipe(extracted);
        secure_wipe(input);
        secure_wipe(secret);
        secret = std::move(next);
    }
    return secret;
}

}  // namespace tv::mls::schedule
