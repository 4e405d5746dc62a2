#include "mls/schedule/key_schedule.hpp"

#include "mls/tree/local_codec.hpp"

namespace tv::mls::schedule {
namespace {

using namespace tv::mls::local;

// Extract with the all-zero IKM standing in for an absent PSK secret.
Bytes extract_psk(ByteView joiner_secret, ByteView psk_secret) {
    if (psk_secret.empty()) {
        const Bytes zero(kHashLen, 0);
        return extract(joiner_secret, zero);
    }
    return extract(joiner_secret, psk_secret);
}

}  // namespace

EpochSecrets::~EpochSecrets() {
    for (Bytes* b : {&joiner_secret, &welcome_secret, &sender_data_secret, &encryption_secret, &exporter_secret,
                     &external_secret, &confirmation_key, &membership_key, &resumption_psk, &epoch_authenticator,
                     &init_secret}) {
        secure_wipe(*b);
    }
}

EpochSecrets derive_epoch(ByteView prev_init_secret, ByteView commit_secret, ByteView psk_secret,
                          ByteView group_context) {
    Bytes prk = commit_secret.empty() ? extract(prev_init_secret, Bytes(kHashLen, 0))
                                      : extract(prev_init_secret, commit_secret);
    Bytes joiner = expand_with_label(prk, "joiner", group_context, kHashLen);
    secure_wipe(prk);
    EpochSecrets s = derive_epoch_from_joiner(joiner, psk_secret, group_context);
    secure_wipe(joiner);
    return s;
}

EpochSecrets derive_epoch_from_joiner(ByteView joiner_secret, ByteView psk_secret, ByteView group_context) {
    EpochSecrets s;
    s.joiner_secret.assign(joiner_secret.begin(), joiner_secret.end());
    Bytes member = extract_psk(joiner_secret, psk_secret);
    s.welcome_secret = derive_secret(member, "welcome");
    Bytes epoch = expand_with_label(member, "epoch", group_context, kHashLen);
    secure_wipe(member);
    s.sender_data_secret = derive_secret(epoch, "sender data");
    s.encryption_secret = derive_secret(epoch, "encryption");
    s.exporter_secret = derive_secret(epoch, "exporter");
    s.external_secret = derive_secret(epoch, "external");
    s.confirmation_key = derive_secret(epoch, "confirm");
    s.membership_key = derive_secret(epoch, "membership");
    s.resumption_psk = derive_secret(epoch, "resumption");
    s.epoch_authenticator = derive_secret(epoch, "authentication");
    s.init_secret = derive_secret(epoch, "init");
    secure_wipe(epoch);
    return s;
}

Bytes welcome_secret(ByteView joiner_secret, ByteView psk_secret) {
    Bytes member = extract_psk(joiner_secret, psk_secret);
    Bytes w = derive_secret(member, "welcome");
    secure_wipe(member);
    return w;
}

Bytes welcome_key(ByteView welcome_secret) { return expand_with_label(welcome_secret, "key", {}, kAeadKeyLen); }
Bytes welcome_nonce(ByteView welcome_secret) {
    return expand_with_label(welcome_secret, "nonce", {}, kAeadNonceLen);
}

Result<local::KeyPair> external_key_pair(ByteView external_secret) { return derive_key_pair(external_secret); }

Bytes export_secret(ByteView exporter_secret, ByteView label, ByteView context, std::size_t length) {
    // DeriveSecret takes a text label; the exporter label is arbitrary bytes,
    // so the KDFLabel is built here with the raw label.
    Writer w;
    w.u16(static_cast<std::uint16_t>(kHashLen));
    w.varint(8 + label.size());
    w.raw(as_bytes("MLS 1.0 "));
    w.raw(label);
    w.opaque({});
    Bytes derived = expand(exporter_secret, w.bytes(), kHashLen);
    Bytes out = expand_with_label(derived, "exported", hash(context), length);
    secure_wipe(derived);
    return out;
}

}  // namespace tv::mls::schedule
