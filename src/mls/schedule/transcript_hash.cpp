/*
 * Links each commit to the ones before it: the interim hash of one step is meant to go in as
 * interim_before of the next confirmed hash, and that result feeds both the confirmation tag and
 * the next interim hash.
 */
#include "mls/schedule/transcript_hash.hpp"

#include "mls/codec/writer.hpp"

namespace tv::mls::schedule {

Result<Bytes> confirmed_transcript_hash(const crypto::CipherSuite& cs, ByteView interim_before,
                                        ByteView confirmed_input) {
    Bytes in;
    in.reserve(interim_before.size() + confirmed_input.size());
    in.insert(in.end(), interim_before.begin(), interim_before.end());
    in.insert(in.end(), confirmed_input.begin(), confirmed_input.end());
    return cs.hash(in);
}

Result<Bytes> interim_transcript_hash(const crypto::CipherSuite& cs, ByteView confirmed, ByteView confirmation_tag) {
    codec::Writer w(confirmed.size() + confirmation_tag.size() + 4);
    w.raw(confirmed);
    // The tag goes in behind its length prefix while the confirmed hash goes in bare.
    w.opaque(confirmation_tag);
    auto in = std::move(w).finish();
    if (!in) return in;
    return cs.hash(*in);
}

Result<Bytes> confirmation_tag(const crypto::CipherSuite& cs, ByteView confirmation_key, ByteView confirmed) {
    return cs.mac(confirmation_key, confirmed);
}

bool verify_confirmation_tag(const crypto::CipherSuite& cs, ByteView confirmation_key, ByteView confirmed,
                             ByteView tag) {
    auto want = cs.mac(confirmation_key, confirmed);
    // A MAC that could not be computed counts as a mismatch, and testing want first keeps it from
    // being dereferenced without a value.
    return want && equal_ct(*want, tag);
}

}  // namespace tv::mls::schedule
