#pragma once
// PrivateMessage protection (RFC 9420 section 6.3): the content and its
// authentication data are encrypted under the sender's ratchet key (nonce
// xored with a random reuse guard), then the sender's leaf index and key
// generation are encrypted under keys drawn from the sender data secret and
// a sample of the content ciphertext.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/content.hpp"
#include "mls/schedule/secret_tree.hpp"

namespace tv::mls::framing {

inline constexpr Sentinel kBadPadding{"mls: private message padding is not all zeros"};
inline constexpr Sentinel kNotFromMember{"mls: private messages can only come from members"};

struct PrivateProtectOptions {
    // The encrypted content is padded with zeros to a multiple of this many
    // bytes (0 or 1: no padding), which hides exact message lengths.
    std::size_t pad_to = 32;
};

// `ac` must have wire format private_message, a member sender and be signed
// (and carry its confirmation tag if it is a commit).
Result<PrivateMessage> protect_private(const crypto::CipherSuite& cs, const AuthenticatedContent& ac,
                                       schedule::SecretTree& secret_tree, ByteView sender_data_secret,
                                       PrivateProtectOptions options = {});
// Decrypts sender data and content. The caller still checks the signature
// with the sender's key (verify_content) and the epoch against its state.
Result<AuthenticatedContent> unprotect_private(const crypto::CipherSuite& cs, const PrivateMessage& msg,
                                               schedule::SecretTree& secret_tree, ByteView sender_data_secret);

}  // namespace tv::mls::framing
