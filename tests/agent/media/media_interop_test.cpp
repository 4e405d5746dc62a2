// Files we write open with Node's AES-256-GCM, and files Node writes open
// with ours (gcm_interop.js follows the same byte layout independently).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "agent/media/media_file.hpp"
#include "common/hex.hpp"
#include "media_test_support.hpp"

namespace {

using namespace tv::media_test;
using tv::Bytes;
namespace media = tv::agent::media;

// Paths come from our scratch folder (no quotes or spaces), so plain
// single-quoting is enough for the shell.
testing::AssertionResult node(const std::string& args) {
    const std::string node_path = TV_NODE_PATH;
    // CMake's find_program leaves a value ending in NOTFOUND when its search fails. A missing node
    // counts as a failure, not a skip, so the interop check cannot drop out unnoticed.
    if (node_path.empty() || node_path.ends_with("NOTFOUND")) {
        return testing::AssertionFailure() << "node not found: scripts/deps installs nodejs";
    }
    const std::string cmd = "'" + node_path + "' '" TV_INTEROP_SCRIPT "' " + args;
    const int status = std::system(cmd.c_str());
    if (status == 0) return testing::AssertionSuccess();
    // std::system returns a wait status, not the exit code: a script that exits with 1 gives 256
    // on Linux, and WEXITSTATUS turns that back into 1.
    return testing::AssertionFailure() << cmd << " exited with " << WEXITSTATUS(status);
}

// The chunk field is the requested size, so 0 asks for the default.
struct SizeCase {
    std::size_t size;
    std::uint32_t chunk;
};
// Covers an empty file, one byte, exactly one full chunk, two full chunks with a tail of 1808, one
// byte more than the default chunk of 65536, and exactly 14 full chunks of 5000.
const SizeCase kSizes[] = {{0, 0}, {1, 4096}, {4096, 4096}, {10000, 4096}, {65537, 0}, {70000, 5000}};

TEST(MediaInterop, NodeDecryptsWhatWeEncrypt) {
    TempDir dir;
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.size);
        const Bytes plain = pattern(c.size, 7);
        write_file(path_in(dir, "in"), plain);
        auto r = media::encrypt_file(path_in(dir, "in"), path_in(dir, "enc"), c.chunk);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        // The script gets only the paths and the key, so it must take the chunk size and nonce
        // prefix from our header.
        ASSERT_TRUE(node("decrypt '" + path_in(dir, "enc") + "' '" + path_in(dir, "out") + "' " + tv::hex::encode(r->key)));
        EXPECT_EQ(read_file(path_in(dir, "out")), plain);
    }
}

TEST(MediaInterop, WeDecryptWhatNodeEncrypts) {
    TempDir dir;
    const Bytes key = pattern(32, 3);
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.size);
        // The script is handed the size to use, so the default and the limits have to be applied
        // here first: 0 becomes 65536.
        const std::uint32_t chunk = media::choose_chunk_size(c.chunk);
        const Bytes plain = pattern(c.size, 9);
        write_file(path_in(dir, "in"), plain);
        // The last argument is seven bytes in hex, the length of the nonce prefix in the header.
        ASSERT_TRUE(node("encrypt '" + path_in(dir, "in") + "' '" + path_in(dir, "enc") + "' " + tv::hex::encode(key) + " " +
                         std::to_string(chunk) + " 0a0b0c0d0e0f10"));
        auto r = media::decrypt_file(path_in(dir, "enc"), path_in(dir, "out"), key);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(r->plaintext_size, c.size);
        EXPECT_EQ(read_file(path_in(dir, "out")), plain);
    }
}

}  // namespace
