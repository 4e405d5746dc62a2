// "hpke-rfc9180-a1": RFC 9180 appendix A.1.1 (DHKEM(X25519, HKDF-SHA256),
// HKDF-SHA256, AES-128-GCM, base mode), every intermediate value checked.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/hpke_labels.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {
namespace {

// Replays one HPKE base-mode exchange from fixed key material and compares each stage with the
// given values. Both key pairs are derived from the case's ikmE and ikmR, then used for
// encapsulation and decapsulation, and then for a sender and a receiver context that seal and open
// the listed messages. The stages run in order of dependency, so the first mismatch names the
// earliest stage that went wrong.
Status check(const nlohmann::json& c) {
    const auto* cs = crypto::cipher_suite(crypto::kSuiteX25519Aes128GcmSha256Ed25519);
    const auto& hpke = cs->hpke();
    if (c.at("mode").get<int>() != 0 || c.at("kem_id").get<int>() != hpke.kem_id() ||
        c.at("kdf_id").get<int>() != hpke.kdf_id() || c.at("aead_id").get<int>() != hpke.aead_id())
        return fail("case is for another HPKE mode or algorithm");

    TV_TRY(info, hex_field(c, "info"));
    TV_TRY(ikm_e, hex_field(c, "ikmE"));
    TV_TRY(ikm_r, hex_field(c, "ikmR"));
    TV_TRY(eph, hpke.derive_key_pair(*ikm_e));
    TV_TRY(rcp, hpke.derive_key_pair(*ikm_r));
    TV_TRY(pk_em, hex_field(c, "pkEm"));
    TV_TRY(sk_em, hex_field(c, "skEm"));
    TV_TRY(pk_rm, hex_field(c, "pkRm"));
    TV_TRY(sk_rm, hex_field(c, "skRm"));
    TV_TRY_STATUS(expect_equal("skEm", eph->private_key, *sk_em));
    TV_TRY_STATUS(expect_equal("pkEm", eph->public_key, *pk_em));
    TV_TRY_STATUS(expect_equal("skRm", rcp->private_key, *sk_rm));
    TV_TRY_STATUS(expect_equal("pkRm", rcp->public_key, *pk_rm));

    Bytes shared;
    // Passing the derived ephemeral pair in place of a random one makes enc and the shared secret
    // reproducible. The secret comes back through the last argument, and enc is the return value.
    TV_TRY(enc, hpke.encap_with(rcp->public_key, *eph, shared));
    TV_TRY(want_enc, hex_field(c, "enc"));
    TV_TRY(want_shared, hex_field(c, "shared_secret"));
    TV_TRY_STATUS(expect_equal("enc", *enc, *want_enc));
    TV_TRY_STATUS(expect_equal("shared_secret (encap)", shared, *want_shared));
    TV_TRY(shared_r, hpke.decap(*enc, rcp->private_key, rcp->public_key));
    TV_TRY_STATUS(expect_equal("shared_secret (decap)", *shared_r, *want_shared));

    // The sender must reuse the same eph, because the receiver is set up from the enc made with it
    // above; another pair would give the two sides different keys.
    TV_TRY(sender, hpke.setup_base_s_with(rcp->public_key, *info, *eph));
    TV_TRY(receiver, hpke.setup_base_r(*enc, rcp->private_key, *info));
    TV_TRY(want_key, hex_field(c, "key"));
    TV_TRY(want_nonce, hex_field(c, "base_nonce"));
    TV_TRY(want_exp, hex_field(c, "exporter_secret"));
    TV_TRY_STATUS(expect_equal("key", sender->context.key(), *want_key));
    TV_TRY_STATUS(expect_equal("base_nonce", sender->context.base_nonce(), *want_nonce));
    TV_TRY_STATUS(expect_equal("exporter_secret", sender->context.exporter_secret(), *want_exp));
    TV_TRY_STATUS(expect_equal("receiver key", receiver->key(), *want_key));

    for (const auto& e : c.at("encryptions")) {
        const auto seq = e.at("sequence_number").get<std::uint64_t>();
        TV_TRY(pt, hex_field(e, "pt"));
        TV_TRY(aad, hex_field(e, "aad"));
        TV_TRY(want_ct, hex_field(e, "ct"));
        const std::string where = "encryption " + std::to_string(seq) + ": ";
        // Each seal moves the counter on by one and the nonce depends on it, so the list must run
        // without gaps. If entry 2 were followed by entry 4, the counter would stand at 3 and the
        // case would stop here.
        if (sender->context.sequence_number() != seq) return fail(where + "sequence numbers out of step");
        TV_TRY(ct, sender->context.seal(*aad, *pt));
        TV_TRY_STATUS(expect_equal(where + "ct", *ct, *want_ct));
        // The receiver keeps its own counter, so it has to open each ciphertext once and in the
        // order of sealing.
        TV_TRY(opened, receiver->open(*aad, *ct));
        TV_TRY_STATUS(expect_equal(where + "opened", *opened, *pt));
    }
    return {};
}

const bool registered = register_kind("hpke-rfc9180-a1", check);

}  // namespace
}  // namespace tv::mls::vectors
