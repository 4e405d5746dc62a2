#pragma once
// The per-epoch key schedule (RFC 9420 §8): from the previous epoch's init
// secret, the commit secret, the PSK secret and the encoded GroupContext of
// the new epoch to every secret the epoch uses.
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/tree/local_crypto.hpp"

namespace tv::mls::schedule {

// All values are KDF.Nh bytes; every one is wiped when the object dies.
struct EpochSecrets {
    Bytes joiner_secret;
    Bytes welcome_secret;
    Bytes sender_data_secret;
    Bytes encryption_secret;
    Bytes exporter_secret;
    Bytes external_secret;
    Bytes confirmation_key;
    Bytes membership_key;
    Bytes resumption_psk;
    Bytes epoch_authenticator;
    Bytes init_secret;  // the next epoch's init secret

    EpochSecrets() = default;
    EpochSecrets(EpochSecrets&&) = default;
    EpochSecrets& operator=(EpochSecrets&&) = default;
    ~EpochSecrets();
};

// A member advancing the epoch. An empty psk_secret stands for the all-zero
// value (no PSKs in the commit).
EpochSecrets derive_epoch(ByteView prev_init_secret, ByteView commit_secret, ByteView psk_secret,
                          ByteView group_context);
// A joiner, who learns the joiner secret from the Welcome instead.
EpochSecrets derive_epoch_from_joiner(ByteView joiner_secret, ByteView psk_secret, ByteView group_context);

// The welcome secret alone: a joiner needs it to open the GroupInfo before
// it knows the GroupContext.
Bytes welcome_secret(ByteView joiner_secret, ByteView psk_secret);
// Key and nonce that protect the GroupInfo of a Welcome (RFC 9420 §12.4.3.1).
Bytes welcome_key(ByteView welcome_secret);
Bytes welcome_nonce(ByteView welcome_secret);

// external_priv, external_pub = KEM.DeriveKeyPair(external_secret)
Result<local::KeyPair> external_key_pair(ByteView external_secret);

// MLS-Exporter(label, context, length) (RFC 9420 §8.5). The label is raw
// bytes: applications may export under any octet string.
Bytes export_secret(ByteView exporter_secret, ByteView label, ByteView context, std::size_t length);

}  // namespace tv::mls::schedule
