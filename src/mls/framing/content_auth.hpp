#pragma once
// Signing and verifying framed content (RFC 9420 section 6.1): the
// signature covers FramedContentTBS, which binds the wire format and, for
// members and new members committing, the group context.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/messages/content.hpp"

namespace tv::mls::framing {

inline constexpr Sentinel kBadSignature{"mls: content signature does not verify"};

// FramedContentTBS. `context` is only read for member and new_member_commit
// senders.
void encode_content_tbs(codec::Writer& w, WireFormat wire_format, const FramedContent& content,
                        const GroupContext& context);

// An AuthenticatedContent with the signature set; the confirmation tag of a
// commit is left empty for the caller (it needs the next epoch's keys).
Result<AuthenticatedContent> sign_content(const crypto::CipherSuite& cs, WireFormat wire_format,
                                          FramedContent content, ByteView signature_private,
                                          const GroupContext& context);
Status verify_content(const crypto::CipherSuite& cs, const AuthenticatedContent& ac, ByteView signature_public,
                      const GroupContext& context);

// ConfirmedTranscriptHashInput: wire_format || FramedContent || signature<V>.
Result<Bytes> confirmed_transcript_input(const AuthenticatedContent& ac);

}  // namespace tv::mls::framing
