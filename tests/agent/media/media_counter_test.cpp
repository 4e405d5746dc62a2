// The chunk counter never wraps: a wrapped counter would reuse a nonce.
// Files long enough to reach the limit (2^32 chunks) cannot be made in a
// test, so the chunk loops are started just below it.
#include <gtest/gtest.h>

#include <limits>

#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/file_pair.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
namespace media = tv::agent::media;

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
const Bytes kKey(32, 0x33);
const Prefix kPrefix{9, 8, 7, 6, 5, 4, 3};
const std::string kOverflow = "media crypto: media too large (chunk counter overflow)";

struct LoopRun {
    tv::Result<media::ChunkTotals> result;
    Bytes output;
};

LoopRun run_loop(bool seal, const TempDir& dir, const Bytes& input, std::uint32_t first_counter) {
    write_file(path_in(dir, "in"), input);
    auto in = media::open_input(path_in(dir, "in"));
    auto out = media::create_output(path_in(dir, "out"), *in);
    auto cipher = media::ChunkCipher::create(
        kKey, seal ? media::ChunkCipher::Direction::seal : media::ChunkCipher::Direction::open);
    media::ChunkLayout layout;
    std::copy(kPrefix.begin(), kPrefix.end(), layout.nonce_prefix.begin());
    layout.chunk_size = 4096;
    layout.first_counter = first_counter;
    LoopRun r{tv::fail("not run"), {}};
    {
        media::BufferedReader reader(in->get());
        media::BufferedWriter writer(out->get());
        r.result = seal ? media::seal_chunks(reader, writer, *cipher, layout)
                        : media::open_chunks(reader, writer, *cipher, layout);
        EXPECT_TRUE(writer.flush().has_value());
    }
    EXPECT_TRUE(media::close_output(*out).has_value());
    r.output = read_file(path_in(dir, "out"));
    return r;
}

TEST(MediaCounter, SealingStopsBeforeTheCounterWraps) {
    TempDir dir;
    const Bytes plain = pattern(2 * 4096 + 1);  // three chunks
    // Two counters left: the third chunk is refused and never written.
    LoopRun r = run_loop(true, dir, plain, kTop - 2);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().text(), kOverflow);
    ASSERT_EQ(r.output.size(), 2u * (4096 + 16));
    EXPECT_EQ(Bytes(r.output.begin(), r.output.begin() + 4112),
              gcm_seal(kKey, kPrefix, kTop - 2, false, Bytes(plain.begin(), plain.begin() + 4096)));

    // Three counters left: all fit, and the last one used is 2^32 - 2.
    r = run_loop(true, dir, plain, kTop - 3);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().text();
    EXPECT_EQ(Bytes(r.output.begin() + 2 * 4112, r.output.end()),
              gcm_seal(kKey, kPrefix, kTop - 1, true, Bytes(plain.begin() + 8192, plain.end())));
}

TEST(MediaCounter, OpeningStopsBeforeTheCounterWraps) {
    TempDir dir;
    const Bytes a = pattern(4096, 1);
    const Bytes b = pattern(10, 2);
    const Bytes last_allowed = gcm_seal(kKey, kPrefix, kTop - 1, true, b);
    LoopRun r = run_loop(false, dir, last_allowed, kTop - 1);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().text();
    EXPECT_EQ(r.output, b);

    // A chunk under counter 2^32 - 1 is refused even though its tag is good.
    Bytes two = gcm_seal(kKey, kPrefix, kTop - 1, false, a);
    const Bytes beyond = gcm_seal(kKey, kPrefix, kTop, true, b);
    two.insert(two.end(), beyond.begin(), beyond.end());
    r = run_loop(false, dir, two, kTop - 1);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().text(), kOverflow);
    EXPECT_EQ(r.output, a);
}

}  // namespace
