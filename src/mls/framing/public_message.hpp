#pragma once
// PublicMessage protection (RFC 9420 section 6.2): member senders add a
// membership tag, a MAC over AuthenticatedContentTBM under the epoch's
// membership key. Application data is never sent as a PublicMessage.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/content.hpp"

namespace tv::mls::framing {

inline constexpr Sentinel kBadMembershipTag{"mls: membership tag does not verify"};
inline constexpr Sentinel kApplicationInPublic{"mls: application data may not be sent as a public message"};

// `ac` must have wire format public_message and be signed.
Result<PublicMessage> protect_public(const crypto::CipherSuite& cs, AuthenticatedContent ac, ByteView membership_key,
                                     const GroupContext& context);
// Checks the membership tag (member senders) and returns the content; the
// caller still checks the signature with the sender's key (verify_content).
Result<AuthenticatedContent> unprotect_public(const crypto::CipherSuite& cs, const PublicMessage& msg,
                                              ByteView membership_key, const GroupContext& context);

}  // namespace tv::mls::framing
