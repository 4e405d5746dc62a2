#pragma once
// Confirmed and interim transcript hashes and the confirmation tag
// (RFC 9420 §8.2, §6.1). The framing layer encodes the inputs; these
// functions only chain them.
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"

namespace tv::mls::schedule {

// Hash(interim_before || ConfirmedTranscriptHashInput), where the input is
// the encoded wire_format || FramedContent || signature<V> of a commit.
Result<Bytes> confirmed_transcript_hash(const crypto::CipherSuite& cs, ByteView interim_before,
                                        ByteView confirmed_input);
// Hash(confirmed || InterimTranscriptHashInput{confirmation_tag}).
Result<Bytes> interim_transcript_hash(const crypto::CipherSuite& cs, ByteView confirmed, ByteView confirmation_tag);

// MAC(confirmation_key, confirmed_transcript_hash).
Result<Bytes> confirmation_tag(const crypto::CipherSuite& cs, ByteView confirmation_key, ByteView confirmed);
// Compares in constant time.
bool verify_confirmation_tag(const crypto::CipherSuite& cs, ByteView confirmation_key, ByteView confirmed,
                             ByteView tag);

}  // namespace tv::mls::schedule
