/*
 * Derives the secrets of an epoch as a chain of extract and expand steps. derive_epoch computes
 * the joiner secret and then runs the same path as a joiner, so both sides reach equal results
 * from equal inputs. The welcome functions cover what a joiner needs before it has the
 * GroupContext, and export_secret branches off the exporter secret. A failing step ends the call
 * with its error, so partly filled results are not returned.
 */
#include "mls/schedule/key_schedule.hpp"

#include "mls/codec/writer.hpp"
#include "mls/crypto/hpke.hpp"
#include "mls/crypto/mls_crypto.hpp"

namespace tv::mls::schedule {
namespace {

// Label expansion takes a 16-bit length, hence the narrowing.
std::uint16_t nh(const crypto::CipherSuite& cs) { return static_cast<std::uint16_t>(cs.hash_size()); }

// KDF.Extract, with the all-zero value standing in for an absent IKM.
Result<Secret> extract_or_zero(const crypto::CipherSuite& cs, ByteView salt, ByteView ikm) {
    TV_TRY(r, ikm.empty() ? cs.kdf_extract(salt, Bytes(cs.hash_size(), 0)) : cs.kdf_extract(salt, ikm));
    return Secret(std::move(*r));
}

Result<Secret> derive(const crypto::CipherSuite& cs, ByteView secret, std::string_view label) {
    TV_TRY(r, crypto::derive_secret(cs, secret, label));
    return Secret(std::move(*r));
}

}  // namespace

Result<EpochSecrets> derive_epoch(const crypto::CipherSuite& cs, ByteView prev_init_secret, ByteView commit_secret,
                                  ByteView psk_secret, ByteView group_context) {
    // The previous init secret is the salt and the commit secret the input key material; swapping
    // them would give different keys from other members.
    TV_TRY(prk, extract_or_zero(cs, prev_init_secret, commit_secret));
    TV_TRY(joiner, crypto::expand_with_label(cs, *prk, "joiner", group_context, nh(cs)));
    Secret joiner_secret(std::move(*joiner));
    return derive_epoch_from_joiner(cs, joiner_secret, psk_secret, group_context);
}

Result<EpochSecrets> derive_epoch_from_joiner(const crypto::CipherSuite& cs, ByteView joiner_secret,
                                              ByteView psk_secret, ByteView group_context) {
    EpochSecrets s;
    s.joiner_secret = Secret(joiner_secret);
    // The joiner secret now acts as salt, with the PSK secret as input.
    TV_TRY(member, extract_or_zero(cs, joiner_secret, psk_secret));
    // Derived before group_context is mixed in, which lets welcome_secret() compute the same value
    // without it.
    TV_TRY(welcome, derive(cs, *member, "welcome"));
    s.welcome_secret = std::move(*welcome);
    TV_TRY(epoch_bytes, crypto::expand_with_label(cs, *member, "epoch", group_context, nh(cs)));
    const Secret epoch(std::move(*epoch_bytes));
    // Each label fixes one output, so changing a string breaks agreement with other members. The
    // pointers target s, which must stay in place until the loop ends.
    const std::pair<Secret*, std::string_view> outputs[] = {
        {&s.sender_data_secret, "sender data"}, {&s.encryption_secret, "encryption"},
        {&s.exporter_secret, "exporter"},       {&s.external_secret, "external"},
        {&s.confirmation_key, "confirm"},       {&s.membership_key, "membership"},
        {&s.resumption_psk, "resumption"},      {&s.epoch_authenticator, "authentication"},
        {&s.init_secret, "init"},
    };
    for (auto [out, label] : outputs) {
        TV_TRY(v, derive(cs, epoch, label));
        *out = std::move(*v);
    }
    return s;
}

Result<Secret> welcome_secret(const crypto::CipherSuite& cs, ByteView joiner_secret, ByteView psk_secret) {
    // Must match the first two derivations in derive_epoch_from_joiner, or a joiner could not open
    // what the committer sealed.
    TV_TRY(member, extract_or_zero(cs, joiner_secret, psk_secret));
    return derive(cs, *member, "welcome");
}

Result<Secret> welcome_key(const crypto::CipherSuite& cs, ByteView welcome_secret) {
    TV_TRY(r, crypto::expand_with_label(cs, welcome_secret, "key", {},
                                            static_cast<std::uint16_t>(cs.aead_key_size())));
    return Secret(std::move(*r));
}

Result<Secret> welcome_nonce(const crypto::CipherSuite& cs, ByteView welcome_secret) {
    TV_TRY(r, crypto::expand_with_label(cs, welcome_secret, "nonce", {},
                                            static_cast<std::uint16_t>(cs.aead_nonce_size())));
    return Secret(std::move(*r));
}

Result<crypto::KeyPair> external_key_pair(const crypto::CipherSuite& cs, ByteView external_secret) {
    return cs.hpke().derive_key_pair(external_secret);
}

Result<Secret> export_secret(const crypto::CipherSuite& cs, ByteView exporter_secret, ByteView label,
                             ByteView context, std::uint16_t length) {
    // DeriveSecret(exporter_secret, label) with a byte-string label: the
    // KDFLabel is built here because the shared helper takes text labels.
    codec::Writer w(16 + label.size());
    w.u16(nh(cs));
    // The prefix "MLS 1.0 " is 8 bytes including its trailing space, so a 3-byte label gives a
    // length of 11.
    w.varint(8 + label.size());
    w.raw(as_bytes("MLS 1.0 "));
    w.raw(label);
    w.opaque(ByteView{});
    TV_TRY(info, std::move(w).finish());
    TV_TRY(derived_bytes, cs.kdf_expand(exporter_secret, *info, cs.hash_size()));
    const Secret derived(std::move(*derived_bytes));
    // Hashing first reduces a context of any size to a fixed-length input.
    TV_TRY(context_hash, cs.hash(context));
    TV_TRY(out, crypto::expand_with_label(cs, derived, "exported", *context_hash, length));
    return Secret(std::move(*out));
}

}  // namespace tv::mls::schedule
