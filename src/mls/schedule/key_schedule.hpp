#pragma once
// The per-epoch key schedule (RFC 9420 §8): from the previous epoch's init
// secret, the commit secret, the PSK secret and the encoded GroupContext of
// the new epoch to every secret the epoch uses.
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::schedule {

// All values are KDF.Nh bytes, wiped when the object dies.
struct EpochSecrets {
    Secret joiner_secret;
    Secret welcome_secret;
    Secret sender_data_secret;
    Secret encryption_secret;
    Secret exporter_secret;
    Secret external_secret;
    Secret confirmation_key;
    Secret membership_key;
    Secret resumption_psk;
    Secret epoch_authenticator;
    Secret init_secret;  // the next epoch's init secret
};

// A member advancing the epoch. An empty commit_secret or psk_secret stands
// for the all-zero value (no path / no PSKs in the commit).
Result<EpochSecrets> derive_epoch(const crypto::CipherSuite& cs, ByteView prev_init_secret, ByteView commit_secret,
                                  ByteView psk_secret, ByteView group_context);
// A joiner, who learns the joiner secret from the Welcome instead.
Result<EpochSecrets> derive_epoch_from_joiner(const crypto::CipherSuite& cs, ByteView joiner_secret,
                                              ByteView psk_secret, ByteView group_context);

// The welcome secret alone: a joiner needs it to open the GroupInfo before
// it knows the GroupContext.
Result<Secret> welcome_secret(const crypto::CipherSuite& cs, ByteView joiner_secret, ByteView psk_secret);
// Key and nonce that protect the GroupInfo of a Welcome (RFC 9420 §12.4.3.1).
Result<Secret> welcome_key(const crypto::CipherSuite& cs, ByteView welcome_secret);
Result<Secret> welcome_nonce(const crypto::CipherSuite& cs, ByteView welcome_secret);

// external_priv, external_pub = KEM.DeriveKeyPair(external_secret); the
// caller wipes the private key.
Result<crypto::KeyPair> external_key_pair(const crypto::CipherSuite& cs, ByteView external_secret);

// MLS-Exporter(label, context, length) (RFC 9420 §8.5). The label is raw
// bytes: applications may export under any octet string.
Result<Secret> export_secret(const crypto::CipherSuite& cs, ByteView exporter_secret, ByteView label,
                             ByteView context, std::uint16_t length);

}  // namespace tv::mls::schedule
