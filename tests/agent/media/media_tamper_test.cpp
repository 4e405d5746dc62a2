// Decryption refuses damaged files with the right message, in the right order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/media/media_errors.hpp"
#include "agent/media/media_file.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
namespace media = tv::agent::media;

// Crafts encrypted files outside the code under test, damages them and gives them to decrypt_file.
// Tables of cases pass through run_cases, which expects either the exact plaintext or the exact
// error text. The header cases work on a one-chunk file and often combine two faults to show which
// check comes first; the fixture keeps an intact three-chunk file whose pieces the tests rearrange
// or alter. The edits rely on the header layout: magic in bytes 0 to 3, algorithm in 4, chunk size
// in 5 to 8, nonce prefix in 9 to 15.
const Bytes kKey(32, 0x5a);
const Prefix kPrefix{1, 2, 3, 4, 5, 6, 7};

// The defaults let a failing case name only its file and error; a case needs its own key only when
// decrypting with a wrong one.
struct DecryptCase {
    const char* name;
    Bytes file;
    std::string error;  // empty: must decrypt to `plaintext`
    Bytes plaintext = {};
    Bytes key = kKey;  // what the file is decrypted with
};

// All cases share one output path, so a success after another case also depends on the old output
// being truncated. A failed ASSERT returns from this function and leaves the remaining cases of
// the table unrun.
void run_cases(const std::vector<DecryptCase>& cases) {
    TempDir dir;
    for (const DecryptCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path_in(dir, "enc"), c.file);
        auto r = media::decrypt_file(path_in(dir, "enc"), path_in(dir, "out"), c.key);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().text();
            EXPECT_EQ(r->plaintext_size, c.plaintext.size());
            EXPECT_EQ(read_file(path_in(dir, "out")), c.plaintext);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text(), c.error);
            // The comparison above fixes the literal text; this line ties it to the prefix
            // constant, so the two cannot drift apart.
            EXPECT_TRUE(r.error().text().starts_with(media::kMediaCryptoPrefix));
        }
    }
}

// Takes the bytes by value, so the caller's file stays intact for other cases. An offset past the
// end throws.
Bytes with(Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
}
// Writes the big-endian size field, highest byte first: 4097 becomes 00 00 10 01. The index is not
// checked, so the file must have at least nine bytes.
Bytes with_chunk_size(Bytes b, std::uint32_t c) {
    for (int i = 0; i < 4; ++i) b[5 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
    return b;
}
// n must not exceed the size of b.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

const std::string kCrypto = "media crypto: ";

TEST(MediaDecryptHeader, ChecksRunInOrderWithExactMessages) {
    const Bytes abc{'a', 'b', 'c'};
    // 35 bytes in all: the header, three bytes of ciphertext and a tag.
    const Bytes valid = craft_file(kKey, kPrefix, 4096, {{abc, 0, true}});
    const std::string too_short = kCrypto + "media file too short for header";
    const std::string bad_magic = kCrypto + "bad media header magic";
    const std::string range = kCrypto + "media header chunk size out of range";
    const std::string truncated = kCrypto + "truncated media chunk";
    // Cases with two faults fix the order of the checks: length, magic, algorithm, chunk size,
    // then the chunks. Even an empty plaintext is stored as one 16-byte tag, so a bare header or a
    // header with 15 more bytes is truncated and not an empty file.
    run_cases({
        {"valid", valid, "", abc},
        {"empty file", {}, too_short},
        {"15 bytes", head(valid, 15), too_short},
        {"15 bytes with bad magic", with(head(valid, 15), 0, 'X'), too_short},
        {"bad magic", with(valid, 3, '2'), bad_magic},
        {"lower-case magic", with(valid, 0, 't'), bad_magic},
        {"bad magic before bad alg", with(with(valid, 0, 'X'), 4, 9), bad_magic},
        {"alg 0", with(valid, 4, 0), kCrypto + "unsupported media alg: 0"},
        {"alg 2", with(valid, 4, 2), kCrypto + "unsupported media alg: 2"},
        {"alg 255", with(valid, 4, 255), kCrypto + "unsupported media alg: 255"},
        {"bad alg before bad chunk size", with_chunk_size(with(valid, 4, 7), 0), kCrypto + "unsupported media alg: 7"},
        {"chunk size 0", with_chunk_size(valid, 0), range},
        {"chunk size 4095", with_chunk_size(valid, 4095), range},
        {"chunk size 1048577", with_chunk_size(valid, 1048577), range},
        {"chunk size 2^32-1", with_chunk_size(valid, 0xffffffffu), range},
        {"chunk size 4096 accepted", craft_file(kKey, kPrefix, 4096, {{abc, 0, true}}), "", abc},
        {"chunk size 1048576 accepted", craft_file(kKey, kPrefix, 1048576, {{abc, 0, true}}), "", abc},
        {"bad chunk size before missing chunk", with_chunk_size(head(valid, 16), 4095), range},
        {"header only", head(valid, 16), truncated},
        {"header and 15 bytes", head(valid, 31), truncated},
    });
}

// A three-chunk file (4096, 4096, 1808 plaintext bytes) and ways to damage it.
class MediaDecryptTamper : public testing::Test {
protected:
    // Size of a full chunk as stored, ciphertext and tag: 4112 bytes.
    static constexpr std::size_t kStored = 4096 + 16;
    MediaDecryptTamper()
        : plain_(pattern(10000)),
          file_(craft_file(kKey, kPrefix, 4096,
                           {{Bytes(plain_.begin(), plain_.begin() + 4096), 0, false},
                            {Bytes(plain_.begin() + 4096, plain_.begin() + 8192), 1, false},
                            {Bytes(plain_.begin() + 8192, plain_.end()), 2, true}})) {}

    // Chunk 1 starts at 16 + 4112 = 4128. Chunk 2 is shorter, 1808 + 16 = 1824 bytes, so it runs
    // to the end of the file. i must be 0, 1 or 2.
    Bytes chunk(std::size_t i) const {
        const auto begin = file_.begin() + static_cast<std::ptrdiff_t>(16 + i * kStored);
        const auto end = i == 2 ? file_.end() : begin + static_cast<std::ptrdiff_t>(kStored);
        return Bytes(begin, end);
    }
    // Puts the original header before the given chunks without sealing them again, so each chunk
    // keeps the counter and last flag it was made with.
    Bytes join(std::initializer_list<Bytes> parts) const {
        Bytes out = head(file_, 16);
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // Must stay declared before file_: members are initialized in declaration order, and file_ is
    // built from plain_.
    Bytes plain_;
    Bytes file_;
};

TEST_F(MediaDecryptTamper, ReorderedDroppedRepeatedCutOrAlteredChunksOrAWrongKeyFail) {
    const std::string auth = kCrypto + "media authentication failed";
    Bytes flipped_body = file_;
    // Offset 4212 lies in the second chunk, 84 bytes past its start at 4128, so a good chunk comes
    // before the damaged one.
    flipped_body[16 + 4096 + 100] ^= 0x01;
    Bytes flipped_tag = file_;
    flipped_tag.back() ^= 0x80;
    Bytes appended = file_;
    appended.push_back(0);
    // With the last chunk full, appended bytes turn it into a "not last"
    // chunk rather than lengthening it.
    const Bytes plain = pattern(8192);
    Bytes appended_after_full = craft_file(kKey, kPrefix, 4096,
                                           {{Bytes(plain.begin(), plain.begin() + 4096), 0, false},
                                            {Bytes(plain.begin() + 4096, plain.end()), 1, true}});
    // Twenty bytes are more than a tag, so the leftover counts as a chunk of its own and not as a
    // truncated one. The full chunk before it is then opened as "not last" although it was sealed
    // as last.
    appended_after_full.insert(appended_after_full.end(), 20, 0xee);
    Bytes other_key = kKey;
    other_key[31] ^= 1;
    // In the rearranged files every chunk is valid in itself; position gives it away. After the
    // cut at a boundary, chunk 1 is opened as the last one but was sealed as "not last"; with the
    // middle dropped, chunk 2 is opened under counter 1 but was sealed under 2. The final case
    // leaves 10 bytes, fewer than a tag, so it fails on length before any authentication.
    run_cases({
        {"intact", file_, "", plain_},
        {"cut at a chunk boundary", join({chunk(0), chunk(1)}), auth},
        {"cut after the first chunk", join({chunk(0)}), auth},
        {"middle chunk dropped", join({chunk(0), chunk(2)}), auth},
        {"first two chunks swapped", join({chunk(1), chunk(0), chunk(2)}), auth},
        {"first chunk repeated", join({chunk(0), chunk(0), chunk(1), chunk(2)}), auth},
        {"one byte appended", appended, auth},
        {"20 bytes appended after a full last chunk", appended_after_full, auth},
        {"key differs in one bit", file_, auth, {}, other_key},
        {"a bit flipped in a ciphertext", flipped_body, auth},
        {"a bit flipped in the last tag", flipped_tag, auth},
        {"nonce prefix altered", with(file_, 12, file_[12] ^ 0x10), auth},
        {"chunk size altered within range", with_chunk_size(file_, 4097), auth},
        {"last chunk cut below a tag", head(file_, 16 + 2 * kStored + 10), kCrypto + "truncated media chunk"},
    });
}

TEST_F(MediaDecryptTamper, OutputHoldsOnlyVerifiedPlaintextAndIsLeftInPlace) {
    // Callers learn from the error that the output is void and remove it
    // themselves. Whatever reached it must be plaintext of chunks that
    // verified, never the bytes of the chunk that failed.
    TempDir dir;
    // Only the tag of the third chunk is damaged, so the first two, 8192 bytes of plaintext, still
    // verify.
    Bytes damaged = file_;
    damaged.back() ^= 0x01;
    write_file(path_in(dir, "enc"), damaged);
    auto r = media::decrypt_file(path_in(dir, "enc"), path_in(dir, "out"), kKey);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(exists(path_in(dir, "out")));
    const Bytes out = read_file(path_in(dir, "out"));
    // An upper bound and not an exact size: how much verified plaintext reached the file before
    // the failure is left open, and even an empty output passes. Anything above 8192 would have to
    // come from the failed chunk.
    ASSERT_LE(out.size(), 8192u);
    EXPECT_EQ(out, Bytes(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(out.size())));
}

}  // namespace
