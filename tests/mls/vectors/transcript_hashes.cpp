// Transcript hashes: update the interim hash with a commit's
// AuthenticatedContent and check both hashes and its confirmation tag.
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/schedule/transcript_hash.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Splits an encoded commit AuthenticatedContent into the
// ConfirmedTranscriptHashInput and the confirmation tag. The tag is the last
// field, a MAC of exactly Nh bytes behind its size, so it is cut from the
// end; the header is read to make sure the content is a commit.
Status split(const crypto::CipherSuite& cs, ByteView ac, ByteView& confirmed_input, ByteView& tag) {
    codec::Reader r(ac);
    std::uint16_t wire_format = 0;
    ByteView group_id, aad;
    std::uint64_t epoch = 0;
    std::uint8_t sender_type = 0, content_type = 0;
    std::uint32_t sender_index = 0;
    r.u16(wire_format);
    r.opaque(group_id);
    r.u64(epoch);
    r.u8(sender_type);
    if (sender_type == 1 || sender_type == 2) r.u32(sender_index);
    r.opaque(aad);
    r.u8(content_type);
    TV_TRY_STATUS(r.status());
    if (content_type != 3) return fail("authenticated_content is not a commit");
    const std::size_t tag_len = codec::varint_size(cs.hash_size()) + cs.hash_size();
    if (ac.size() < r.position() + tag_len) return fail("authenticated_content too short");
    codec::Reader t(ac.last(tag_len));
    TV_TRY_STATUS(t.opaque(tag) ? t.finish() : t.status());
    confirmed_input = ac.first(ac.size() - tag_len);
    return {};
}

Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(key, hex_field(c, "confirmation_key"));
    TV_TRY(ac, hex_field(c, "authenticated_content"));
    TV_TRY(interim_before, hex_field(c, "interim_transcript_hash_before"));
    TV_TRY(want_confirmed, hex_field(c, "confirmed_transcript_hash_after"));
    TV_TRY(want_interim, hex_field(c, "interim_transcript_hash_after"));
    ByteView input, tag;
    TV_TRY_STATUS(split(**cs, *ac, input, tag));
    TV_TRY(confirmed, schedule::confirmed_transcript_hash(**cs, *interim_before, input));
    TV_TRY_STATUS(expect_equal("confirmed_transcript_hash_after", *confirmed, *want_confirmed));
    TV_TRY(interim, schedule::interim_transcript_hash(**cs, *confirmed, tag));
    TV_TRY_STATUS(expect_equal("interim_transcript_hash_after", *interim, *want_interim));
    if (!schedule::verify_confirmation_tag(**cs, *key, *confirmed, tag)) return fail("confirmation_tag invalid");
    // A tag over another transcript must not verify.
    Bytes other = *confirmed;
    other[0] ^= 1;
    if (schedule::verify_confirmation_tag(**cs, *key, other, tag)) return fail("tag verified for another hash");
    return {};
}

const bool registered = register_kind("transcript-hashes", &check);

}  // namespace
}  // namespace tv::mls::vectors
