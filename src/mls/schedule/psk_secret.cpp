/*
 * Folds the pre-shared keys of a commit into one secret. Each round derives an input from one PSK
 * and its label, then extracts it with the running secret, so both the order and the number of
 * PSKs affect the result.
 */
#include "mls/schedule/psk_secret.hpp"

#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls::schedule {

Result<Secret> psk_secret(const crypto::CipherSuite& cs, std::span<const PskInput> psks) {
    Secret secret(Bytes(cs.hash_size(), 0));
    // Checked before the cast, since 65536 would otherwise narrow to 0 and skip the loop.
    if (psks.size() > UINT16_MAX) return fail("mls: too many pre-shared keys");
    const auto count = static_cast<std::uint16_t>(psks.size());
    for (std::uint16_t i = 0; i < count; ++i) {
        codec::Writer label;  // PSKLabel
        psks[i].id.encode(label);
        // Index and count are bound into the label: with two PSKs the rounds use (0, 2) and (1,
        // 2).
        label.u16(i);
        label.u16(count);
        TV_TRY(label_bytes, std::move(label).finish());
        TV_TRY(extracted_bytes, cs.kdf_extract({}, psks[i].psk));
        const Secret extracted(std::move(*extracted_bytes));
        TV_TRY(input_bytes, crypto::expand_with_label(cs, extracted, "derived psk", *label_bytes,
                                                          static_cast<std::uint16_t>(cs.hash_size())));
        const Secret input(std::move(*input_bytes));
        // The new input is the salt and the running secret the key material.
        TV_TRY(next, cs.kdf_extract(input, secret));
        secret = Secret(std::move(*next));
    }
    return secret;
}

}  // namespace tv::mls::schedule
