// How the operations treat the file system: what is created when, what
// errors say, and reading from inputs that deliver bytes in small pieces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "agent/media/media_file.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
using Kind = tv::agent::AgentError::Kind;
namespace media = tv::agent::media;

TEST(MediaFiles, BadKeyLengthIsRefusedBeforeAnyFileIsTouched) {
    ScratchDir dir;
    write_file(dir.path("in"), pattern(100));
    // Lengths on both sides of 32, including the near misses 31 and 33 and the empty key.
    for (std::size_t len : {0u, 16u, 31u, 33u, 64u}) {
        // Even a missing input reports the key: the key is checked first.
        for (const char* input : {"in", "missing"}) {
            auto r = media::decrypt_file(dir.path(input), dir.path("out"), Bytes(len, 1));
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text(), "media crypto: media key must be 32 bytes") << len;
            // Nothing may appear even when the input exists, so the key check must come before the
            // output is created.
            EXPECT_FALSE(exists(dir.path("out"))) << len << " " << input;
        }
    }
}

TEST(MediaFiles, MissingInputCreatesNoOutput) {
    ScratchDir dir;
    auto e = media::encrypt_file(dir.path("missing"), dir.path("enc"), 0);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().text(), "media io: No such file or directory");
    EXPECT_EQ(e.error().kind(), Kind::MediaIo);
    EXPECT_FALSE(exists(dir.path("enc")));

    // The key has a valid length here, so the call gets past the key check and reports the missing
    // file.
    auto d = media::decrypt_file(dir.path("missing"), dir.path("out"), Bytes(32, 1));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text(), "media io: No such file or directory");
    EXPECT_FALSE(exists(dir.path("out")));
}

TEST(MediaFiles, IoFailuresCarryTheSystemDescription) {
    ScratchDir dir;
    // At a chunk size of 4096 this makes four full chunks and one of 3616 bytes, so the cases run
    // over more than a single chunk.
    write_file(dir.path("in"), pattern(20000));
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::string error;
    };
    // The three cases fail at different points. On Linux a folder can be opened for reading, and
    // it is the read that gives "Is a directory".
    const Case cases[] = {
        {"output folder missing", dir.path("in"), dir.path("no/such/out"), "media io: No such file or directory"},
        {"input is a folder", dir.path(""), dir.path("out"), "media io: Is a directory"},
        // /dev/full takes the open but refuses every write: exercises the
        // write path and the final flush.
        {"output device full", dir.path("in"), "/dev/full", "media io: No space left on device"},
    };
    for (const Case& c : cases) {
        auto r = media::encrypt_file(c.input, c.output, 4096);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        EXPECT_EQ(r.error().kind(), Kind::MediaIo) << c.name;
    }
}

TEST(MediaFiles, ExistingOutputIsTruncated) {
    ScratchDir dir;
    const Bytes plain = pattern(100);
    write_file(dir.path("in"), plain);
    // Much longer than the 132 bytes that encryption will produce, so anything left of the old
    // content would show in the size.
    write_file(dir.path("enc"), pattern(200000));
    auto e = media::encrypt_file(dir.path("in"), dir.path("enc"), 0);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(read_file(dir.path("enc")).size(), 16u + 100u + 16u);
    write_file(dir.path("out"), pattern(200000));
    auto d = media::decrypt_file(dir.path("enc"), dir.path("out"), e->key);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(read_file(dir.path("out")), plain);
}

TEST(MediaFiles, OutputNamingTheInputIsRefusedAndTheInputKept) {
    ScratchDir dir;
    const Bytes plain = pattern(5000);
    write_file(dir.path("in"), plain);
    // A hard link is a second name for the same inode, so comparing the two paths as text would
    // not find the clash.
    ASSERT_EQ(::link(dir.path("in").c_str(), dir.path("alias").c_str()), 0);
    for (const char* out : {"in", "alias"}) {
        auto r = media::encrypt_file(dir.path("in"), dir.path(out), 0);
        ASSERT_FALSE(r.has_value()) << out;
        EXPECT_EQ(r.error().text(), "media io: input and output are the same file");
        // Opening the output with truncation would already have emptied the input, so the refusal
        // has to come before that.
        EXPECT_EQ(read_file(dir.path("in")), plain);
        auto d = media::decrypt_file(dir.path("in"), dir.path(out), Bytes(32, 1));
        ASSERT_FALSE(d.has_value()) << out;
        EXPECT_EQ(read_file(dir.path("in")), plain);
    }
}

TEST(MediaFiles, OutputIsPrivateToTheUser) {
    ScratchDir dir;
    write_file(dir.path("in"), pattern(10));
    auto e = media::encrypt_file(dir.path("in"), dir.path("enc"), 0);
    ASSERT_TRUE(e.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("enc").c_str(), &st), 0);
    // 077 selects the permission bits of group and others. Mode 0600 leaves 0 here, while 0644
    // would leave 044.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// Feeds `data` into a new FIFO in small pieces from another thread.
class PipeFeeder {
public:
    // The FIFO is made before the thread starts, so the path exists once the constructor returns.
    // `data` is captured by reference and must outlive the feeder; `path` is copied.
    PipeFeeder(const std::string& path, const Bytes& data) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        thread_ = std::thread([path, &data] {
            // Opening a FIFO for writing blocks until somebody opens it for reading. On the
            // caller's own thread this would wait forever, because the caller only starts reading
            // afterwards.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (std::size_t at = 0; at < data.size(); at += 777) {
                // 777 does not divide 4096, so chunk borders fall inside a piece: five pieces give
                // 3885 bytes and the sixth runs on to 4662. The last piece is whatever remains.
                const std::size_t n = std::min<std::size_t>(777, data.size() - at);
                // A failed or partial write ends the feeding. The close that follows is what the
                // reader sees as the end of the file.
                if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) break;
                std::this_thread::yield();
            }
            ::close(fd);
        });
    }
    // Joining keeps the captured reference valid for as long as the thread runs.
    ~PipeFeeder() { thread_.join(); }

private:
    std::thread thread_;
};

// A pipe hands out whatever has been written so far: each read is short.
// Treating a short read as the end would cut the file into wrong chunks.
TEST(MediaFiles, ShortReadsFromAPipeAreContinued) {
    ScratchDir dir;
    const Bytes plain = pattern(3 * 4096 + 500);
    // Declared outside the block so that the result outlives the feeder. The error is only a
    // starting value that the call replaces.
    std::expected<media::EncryptResult, tv::agent::AgentError> e = std::unexpected(tv::agent::AgentError::media_io(""));
    {
        PipeFeeder feeder(dir.path("plain-fifo"), plain);
        e = media::encrypt_file(dir.path("plain-fifo"), dir.path("enc"), 4096);
    }
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_EQ(e->plaintext_size, plain.size());
    const Bytes enc = read_file(dir.path("enc"));
    const auto chunks = open_every_chunk(enc, e->key);
    ASSERT_EQ(chunks.size(), 4u);
    // The 12788 bytes must split as 4096 three times and then 500, as they would from a regular
    // file. A chunk of 777 bytes would mean that one short read was taken for a whole chunk.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(chunks[i].plaintext.size(), 4096u);
    EXPECT_EQ(chunks[3].plaintext.size(), 500u);
    EXPECT_TRUE(chunks[3].last);

    std::expected<media::DecryptResult, tv::agent::AgentError> d = std::unexpected(tv::agent::AgentError::media_io(""));
    {
        // The same for the way back: the encrypted chunks also arrive in pieces that do not match
        // their borders.
        PipeFeeder feeder(dir.path("enc-fifo"), enc);
        d = media::decrypt_file(dir.path("enc-fifo"), dir.path("out"), e->key);
    }
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(read_file(dir.path("out")), plain);
}

}  // namespace
