// How the operations treat the file system: what is created when, what
// errors say, and reading from inputs that deliver bytes in small pieces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "agent/media/chunk_stream.hpp"
#include "agent/media/media_errors.hpp"
#include "agent/media/media_file.hpp"
#include "agent/media/media_header.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
namespace media = tv::agent::media;

// Calls encrypt_file and decrypt_file on real paths in a scratch folder, then checks the error
// text, whether the output path came into being and what the files hold. Together the cases fix an
// order: the key length is checked before the input is opened, and the input is opened and
// compared with the output before the output is created or cut to zero length. The short-read test
// drives the chunk loops directly through a pipe, because the file operations accept only regular
// files as input.
TEST(MediaFiles, BadKeyLengthIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    write_file(path_in(dir, "in"), pattern(100));
    // 16 is a valid AES key length in general but not here, and 31 and 33 sit on either side of
    // the only accepted value.
    for (std::size_t len : {0u, 16u, 31u, 33u, 64u}) {
        // Even a missing input reports the key: the key is checked first.
        for (const char* input : {"in", "missing"}) {
            auto r = media::decrypt_file(path_in(dir, input), path_in(dir, "out"), Bytes(len, 1));
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().is(media::kWrongKeySize)) << len;
            EXPECT_EQ(r.error().text(), "media crypto: media key must be 32 bytes") << len;
            EXPECT_FALSE(exists(path_in(dir, "out"))) << len << " " << input;
        }
    }
}

TEST(MediaFiles, MissingInputCreatesNoOutput) {
    TempDir dir;
    auto e = media::encrypt_file(path_in(dir, "missing"), path_in(dir, "enc"), 0);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().text(), "media io: No such file or directory");
    EXPECT_FALSE(exists(path_in(dir, "enc")));

    // A 32-byte key passes the length check, so the error reported here comes from opening the
    // input.
    auto d = media::decrypt_file(path_in(dir, "missing"), path_in(dir, "out"), Bytes(32, 1));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text(), "media io: No such file or directory");
    EXPECT_FALSE(exists(path_in(dir, "out")));
}

TEST(MediaFiles, IoFailuresCarryTheSystemDescription) {
    TempDir dir;
    // At 4096 bytes a chunk this input makes five chunks, four full ones and one of 3616 bytes, so
    // the device-full case has several chunks to write.
    write_file(path_in(dir, "in"), pattern(20000));
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {"output folder missing", path_in(dir, "in"), path_in(dir, "no/such/out"), "media io: No such file or directory"},
        {"input is a folder", path_in(dir, ""), path_in(dir, "out"), "media io: Is a directory"},
        // /dev/full takes the open but refuses every write: exercises the
        // write path and the final flush.
        {"output device full", path_in(dir, "in"), "/dev/full", "media io: No space left on device"},
    };
    for (const Case& c : cases) {
        auto r = media::encrypt_file(c.input, c.output, 4096);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
}

TEST(MediaFiles, ExistingOutputIsTruncated) {
    TempDir dir;
    const Bytes plain = pattern(100);
    write_file(path_in(dir, "in"), plain);
    // The old content is far longer than the new file. Without truncation its tail would stay
    // behind the last chunk and the size check below would see 200000 bytes.
    write_file(path_in(dir, "enc"), pattern(200000));
    auto e = media::encrypt_file(path_in(dir, "in"), path_in(dir, "enc"), 0);
    ASSERT_TRUE(e.has_value());
    // Header, plaintext and one tag: 100 bytes fit in a single chunk of the default size.
    EXPECT_EQ(read_file(path_in(dir, "enc")).size(), 16u + 100u + 16u);
    write_file(path_in(dir, "out"), pattern(200000));
    auto d = media::decrypt_file(path_in(dir, "enc"), path_in(dir, "out"), e->key);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(read_file(path_in(dir, "out")), plain);
}

TEST(MediaFiles, OutputNamingTheInputIsRefusedAndTheInputKept) {
    TempDir dir;
    const Bytes plain = pattern(5000);
    write_file(path_in(dir, "in"), plain);
    // A hard link gives the same file a second name, so comparing path strings would not notice
    // it; the check has to compare the files themselves.
    ASSERT_EQ(::link(path_in(dir, "in").c_str(), path_in(dir, "alias").c_str()), 0);
    for (const char* out : {"in", "alias"}) {
        auto r = media::encrypt_file(path_in(dir, "in"), path_in(dir, out), 0);
        ASSERT_FALSE(r.has_value()) << out;
        EXPECT_EQ(r.error().text(), "media io: input and output are the same file");
        // Opening the output with truncation before the comparison would already have emptied the
        // input, so an unchanged input proves the order of the steps.
        EXPECT_EQ(read_file(path_in(dir, "in")), plain);
        auto d = media::decrypt_file(path_in(dir, "in"), path_in(dir, out), Bytes(32, 1));
        ASSERT_FALSE(d.has_value()) << out;
        EXPECT_EQ(read_file(path_in(dir, "in")), plain);
    }
}

TEST(MediaFiles, OutputIsPrivateToTheUser) {
    TempDir dir;
    write_file(path_in(dir, "in"), pattern(10));
    auto e = media::encrypt_file(path_in(dir, "in"), path_in(dir, "enc"), 0);
    ASSERT_TRUE(e.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path_in(dir, "enc").c_str(), &st), 0);
    // The mask 077 selects the permission bits of group and others; none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// Runs one chunk loop with its input arriving through a pipe in small
// pieces from another thread, and gives what it wrote.
template <class Loop>
Bytes through_pipe(const TempDir& dir, const Bytes& data, Loop loop) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The feeder closes the write end when it is done, and that is what gives the reader its end
    // of input. With the end left open, the chunk loop would wait for more bytes forever.
    std::thread feeder([&data, fd = fds[1]] {
        // Pieces of 777 bytes do not line up with chunks: 4096 is five pieces and 211 bytes, so a
        // chunk boundary falls inside a piece.
        for (std::size_t at = 0; at < data.size(); at += 777) {
            const std::size_t n = std::min<std::size_t>(777, data.size() - at);
            if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) break;
            std::this_thread::yield();
        }
        ::close(fd);
    });
    const int out = ::open(path_in(dir, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
        // The inner scope ends the reader and writer before their descriptors are closed below.
        media::BufferedReader reader(fds[0]);
        media::BufferedWriter writer(out);
        auto totals = loop(reader, writer);
        EXPECT_TRUE(totals.has_value()) << totals.error().text();
        // The writer may still hold bytes in its buffer, so the flush must come before the file is
        // read back.
        EXPECT_TRUE(writer.flush().has_value());
    }
    // Join before closing the read end: a write to a pipe with no reader raises SIGPIPE. The
    // thread also refers to the caller's data, and destroying a thread that was not joined ends
    // the process.
    feeder.join();
    ::close(fds[0]);
    ::close(out);
    return read_file(path_in(dir, "out"));
}

// A pipe hands out whatever has been written so far: each read is short.
// Treating a short read as the end would cut the stream into wrong chunks.
TEST(MediaFiles, ShortReadsAreContinued) {
    TempDir dir;
    const Bytes plain = pattern(3 * 4096 + 500);
    const Bytes key(32, 0x5a);
    // The nonce prefix keeps its initial value. The same layout serves sealing, the header and
    // opening, so the three agree on it.
    media::ChunkLayout layout;
    layout.chunk_size = 4096;
    auto sealer = media::ChunkCipher::create(key, media::ChunkCipher::Direction::seal);
    ASSERT_TRUE(sealer.has_value());
    const Bytes sealed = through_pipe(dir, plain, [&](auto& in, auto& out) {
        return media::seal_chunks(in, out, *sealer, layout);
    });

    // The loop writes chunks only. The header is put in front so that the independent helper can
    // read the result as a complete file.
    const auto head = media::encode_header({layout.chunk_size, layout.nonce_prefix});
    Bytes file(head.begin(), head.end());
    file.insert(file.end(), sealed.begin(), sealed.end());
    const auto chunks = open_every_chunk(file, key);
    // 3 * 4096 + 500 bytes must give three full chunks and one of 500. If a short read ended a
    // chunk, there would be many chunks of at most 777 bytes.
    ASSERT_EQ(chunks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(chunks[i].plaintext.size(), 4096u);
    EXPECT_EQ(chunks[3].plaintext.size(), 500u);
    EXPECT_TRUE(chunks[3].last);

    auto opener = media::ChunkCipher::create(key, media::ChunkCipher::Direction::open);
    ASSERT_TRUE(opener.has_value());
    EXPECT_EQ(through_pipe(dir, sealed, [&](auto& in, auto& out) {
                  return media::open_chunks(in, out, *opener, layout);
              }),
              plain);
}

}  // namespace
