// What encryption writes: header fields, chunk boundaries, counters and the
// last flag, checked by decrypting every chunk outside the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "agent/media/media_file.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
namespace media = tv::agent::media;

// Pins the stored form of an encrypted file: a 16-byte header, then chunks that each end in a
// 16-byte tag. The requested chunk size is first brought into the range 4096 to 1048576. A table
// of sizes then goes through encrypt_file, and the stored bytes are compared with the returned
// result, the header fields and the chunks as the test helper opens them. decrypt_file reads the
// same file last, so an error shared by both directions would already have shown in the
// independent checks.
TEST(MediaChunkSize, ZeroMeansDefaultOthersAreClamped) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 65536},        {1, 4096},          {4095, 4096},       {4096, 4096},
        {4097, 4097},      {65535, 65535},     {1048576, 1048576}, {1048577, 1048576},
        {2000000, 1048576}, {std::numeric_limits<std::uint32_t>::max(), 1048576},
    };
    for (const auto& [requested, used] : cases) EXPECT_EQ(media::choose_chunk_size(requested), used) << requested;
}

// requested_chunk is passed to encrypt_file and chunk_size is what the header must then record. A
// request of 1 for 10000 bytes is raised to 4096 and gives chunks of 4096, 4096 and 1808.
struct LayoutCase {
    std::size_t plaintext_size;
    std::uint32_t requested_chunk;
    std::uint32_t chunk_size;
    std::vector<std::size_t> chunk_lengths;  // every chunk but the last has flag 0, the last flag 1
};

TEST(MediaLayout, ChunksCountersAndLastFlag) {
    const LayoutCase cases[] = {
        {0, 0, 65536, {0}},  // one empty chunk, flagged last: a 32-byte file
        {1, 0, 65536, {1}},
        {65536, 0, 65536, {65536}},  // a full last chunk, no empty chunk after it
        {65537, 0, 65536, {65536, 1}},
        {10000, 1, 4096, {4096, 4096, 1808}},
        {8192, 4096, 4096, {4096, 4096}},
        {4097, 4097, 4097, {4097}},
        {4098, 4097, 4097, {4097, 1}},
        {1048577, 2000000, 1048576, {1048576, 1}},
    };
    TempDir dir;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.plaintext_size << " chunk " << c.requested_chunk);
        const Bytes plain = pattern(c.plaintext_size);
        write_file(path_in(dir, "in"), plain);
        auto r = media::encrypt_file(path_in(dir, "in"), path_in(dir, "enc"), c.requested_chunk);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(r->key.size(), 32u);
        EXPECT_EQ(r->alg, 1);
        EXPECT_EQ(r->chunk_size, c.chunk_size);
        EXPECT_EQ(r->plaintext_size, c.plaintext_size);

        const Bytes file = read_file(path_in(dir, "enc"));
        // Each chunk adds its own tag: 10000 bytes in three chunks take 16 + 10000 + 48 = 10064
        // bytes.
        EXPECT_EQ(file.size(), 16 + c.plaintext_size + 16 * c.chunk_lengths.size());
        EXPECT_EQ(r->ciphertext_size, file.size());
        // Stops the test before the header bytes are indexed in a file too short to have them.
        ASSERT_GE(file.size(), 16u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{'T', 'V', 'M', '1', 1}));
        // The chunk size is stored big-endian in bytes 5 to 8, so 4096 is 00 00 10 00.
        const std::uint32_t header_chunk = std::uint32_t{file[5]} << 24 | std::uint32_t{file[6]} << 16 |
                                           std::uint32_t{file[7]} << 8 | file[8];
        EXPECT_EQ(header_chunk, c.chunk_size);

        const auto chunks = open_every_chunk(file, r->key);
        ASSERT_EQ(chunks.size(), c.chunk_lengths.size());
        Bytes joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Counters start at 0 and rise by one with each chunk; a gap or repeat would fail
            // here.
            EXPECT_EQ(chunks[i].counter, i);
            EXPECT_EQ(chunks[i].last, i + 1 == chunks.size()) << "chunk " << i;
            EXPECT_EQ(chunks[i].plaintext.size(), c.chunk_lengths[i]) << "chunk " << i;
            joined.insert(joined.end(), chunks[i].plaintext.begin(), chunks[i].plaintext.end());
        }
        EXPECT_EQ(joined, plain);

        auto d = media::decrypt_file(path_in(dir, "enc"), path_in(dir, "out"), r->key);
        ASSERT_TRUE(d.has_value()) << d.error().text();
        EXPECT_EQ(d->plaintext_size, c.plaintext_size);
        EXPECT_EQ(read_file(path_in(dir, "out")), plain);
    }
}

// Input and chunk size are the same in both runs, so differing files can only come from a new key
// and prefix. With GCM, using one key and nonce for two messages breaks both secrecy and
// authentication.
TEST(MediaLayout, EveryEncryptionDrawsNewKeyAndPrefix) {
    TempDir dir;
    write_file(path_in(dir, "in"), pattern(5000));
    auto a = media::encrypt_file(path_in(dir, "in"), path_in(dir, "a"), 4096);
    auto b = media::encrypt_file(path_in(dir, "in"), path_in(dir, "b"), 4096);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->key, b->key);
    const Bytes fa = read_file(path_in(dir, "a"));
    const Bytes fb = read_file(path_in(dir, "b"));
    ASSERT_EQ(fa.size(), fb.size());
    // Bytes 9 to 15 of the header hold the seven-byte nonce prefix.
    EXPECT_NE(Bytes(fa.begin() + 9, fa.begin() + 16), Bytes(fb.begin() + 9, fb.begin() + 16));
    EXPECT_NE(Bytes(fa.begin() + 16, fa.end()), Bytes(fb.begin() + 16, fb.end()));
}

}  // namespace
