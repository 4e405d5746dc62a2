// "welcome": a joiner finds its entry in the Welcome, opens the group
// secrets with its init key, opens and verifies the GroupInfo, and checks
// the confirmation tag against a key schedule started from the joiner
// secret (RFC 9420 section 12.4.3.1).
#include "mls/crypto/cipher_suite.hpp"
#include "mls/crypto/mls_crypto.hpp"
#include "mls/messages/mls_message.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Follows one joiner through the Welcome, each step giving the input of the next: the key
// package's reference finds the entry, the init key opens the group secrets, the joiner secret
// yields the key for the GroupInfo, and the context in there feeds the key schedule. The MAC
// computed at the end must equal the tag the GroupInfo carries.
Status check(const nlohmann::json& c) {
    TV_TRY(suite, suite_of(c));
    const auto* cs = *suite;
    TV_TRY(init_priv, hex_field(c, "init_priv"));
    TV_TRY(signer_pub, hex_field(c, "signer_pub"));
    TV_TRY(kp_bytes, hex_field(c, "key_package"));
    TV_TRY(welcome_bytes, hex_field(c, "welcome"));

    TV_TRY(kp_msg, decode_from_bytes<MLSMessage>(*kp_bytes));
    const auto* kp = std::get_if<KeyPackage>(&kp_msg->message);
    if (kp == nullptr) return fail("key_package is not a key package");
    TV_TRY(ref, kp->ref(*cs));
    TV_TRY(init_pub, cs->hpke().public_key(*init_priv));
    // Ties the private key to the key package first, so a mismatched pair is not mistaken for a
    // decryption failure.
    TV_TRY_STATUS(expect_equal("init key", *init_pub, kp->init_key));

    TV_TRY(welcome_msg, decode_from_bytes<MLSMessage>(*welcome_bytes));
    const auto* welcome = std::get_if<Welcome>(&welcome_msg->message);
    if (welcome == nullptr) return fail("welcome is not a welcome");
    if (welcome->cipher_suite != cs->id()) return fail("welcome for another cipher suite");
    // A Welcome can address several joiners; the reference, a hash of the key package, picks out
    // this one's entry.
    const EncryptedGroupSecrets* entry = welcome->find(*ref);
    if (entry == nullptr) return fail("no welcome entry for the key package");

    // The encrypted GroupInfo serves as the context of this decryption, so an entry opens only
    // together with the GroupInfo it was made for.
    TV_TRY(secrets_bytes, crypto::decrypt_with_label(*cs, *init_priv, "Welcome", welcome->encrypted_group_info,
                                                     entry->encrypted_group_secrets.kem_output,
                                                     entry->encrypted_group_secrets.ciphertext));
    TV_TRY(secrets, decode_from_bytes<GroupSecrets>(*secrets_bytes));
    // The plaintext buffer contains the joiner secret and is not needed once decoded.
    secure_wipe(*secrets_bytes);
    // The derivations below are given empty PSK lists, so a case that names any PSK would end in
    // wrong keys.
    if (!secrets->psks.empty()) return fail("case needs PSKs");

    TV_TRY(welcome_secret, schedule::welcome_secret(*cs, secrets->joiner_secret, {}));
    TV_TRY(key, schedule::welcome_key(*cs, *welcome_secret));
    TV_TRY(nonce, schedule::welcome_nonce(*cs, *welcome_secret));
    TV_TRY(gi_bytes, cs->aead_open(*key, *nonce, {}, welcome->encrypted_group_info));
    TV_TRY(gi, decode_from_bytes<GroupInfo>(*gi_bytes));
    // Verified before the group context is used, so the key schedule runs on signed content.
    if (!gi->verify(*cs, *signer_pub)) return fail("group info signature does not verify");

    TV_TRY(context, encode_to_bytes(gi->group_context));
    // Starts again from the joiner secret, not from the welcome secret, which only serves to open
    // the GroupInfo. The encoded context enters the derivation, so a changed group context gives
    // another confirmation key.
    TV_TRY(epoch, schedule::derive_epoch_from_joiner(*cs, secrets->joiner_secret, {}, *context));
    TV_TRY(tag, cs->mac(epoch->confirmation_key, gi->group_context.confirmed_transcript_hash));
    // The joiner secret has had its last use; wiping before the comparison covers both of its
    // outcomes.
    secrets->wipe();
    if (!equal_ct(*tag, gi->confirmation_tag)) return fail("confirmation tag does not match");
    return {};
}

const bool registered = register_kind("welcome", check);

}  // namespace
}  // namespace tv::mls::vectors
