// The media operations through the real program, with paths as the host
// sends them: what may be read, what is created, and with which mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_process.hpp"
#include "common/base64.hpp"
#include "support/temp_dir.hpp"

namespace tv::agent {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json run(const json& command) {
    const auto r = testing::run_agent(command.dump());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
}

json encrypt(const fs::path& in, const fs::path& out) {
    return run({{"op", "encrypt_media_file"}, {"input_path", in.string()}, {"output_path", out.string()},
                {"chunk_size", 0}});
}

// JSON lets a path carry "\u0000"; the system would read only up to it and
// quietly use another file.
TEST(MediaRequests, PathsWithANulByteAreRefused) {
    test::TempDir dir;
    test::spit(dir.path() / "in", "secret");
    const std::string nul("\0", 1);
    const json cases[] = {
        encrypt(dir.path().string() + "/in" + nul + ".jpg", dir.path() / "enc"),
        encrypt(dir.path() / "in", dir.path().string() + "/enc" + nul + ".part"),
        run({{"op", "decrypt_media_file"}, {"input_path", dir.path().string() + "/in" + nul + "x"},
             {"output_path", (dir.path() / "enc").string()}, {"key", base64::encode(Bytes(32, 1))}}),
    };
    for (const auto& reply : cases) {
        EXPECT_EQ(reply.value("error", ""), "media io: path contains a NUL byte");
    }
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"in"});
}

TEST(MediaRequests, InputThatIsNoRegularFileCreatesNoOutput) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* input;
        std::string error;
    };
    const Case cases[] = {
        {"folder", "media io: Is a directory"},
        // No writer ever opens the FIFO: the run must neither wait for one nor create its output.
        {"fifo", "media io: input is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encrypt(dir.path() / c.input, dir.path() / "enc").value("error", ""), c.error);
        const json dec = run({{"op", "decrypt_media_file"}, {"input_path", (dir.path() / c.input).string()},
                              {"output_path", (dir.path() / "out").string()}, {"key", base64::encode(Bytes(32, 1))}});
        EXPECT_EQ(dec.value("error", ""), c.error);
        EXPECT_FALSE(fs::exists(dir.path() / "enc"));
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
}

// The plaintext of a decrypted attachment is private to the user whether
// its output file is new or was already there with a wider mode.
TEST(MediaRequests, OutputsAreReadableByTheUserOnly) {
    test::TempDir dir;
    test::spit(dir.path() / "in", "a photo");
    for (const char* out : {"enc", "plain"}) {
        test::spit(dir.path() / out, "older content");
        ASSERT_EQ(::chmod((dir.path() / out).c_str(), 0644), 0);
    }
    const json enc = encrypt(dir.path() / "in", dir.path() / "enc");
    ASSERT_TRUE(enc.value("ok", false)) << enc.dump();
    const json dec = run({{"op", "decrypt_media_file"}, {"input_path", (dir.path() / "enc").string()},
                          {"output_path", (dir.path() / "plain").string()}, {"key", enc["result"]["key"]}});
    ASSERT_TRUE(dec.value("ok", false)) << dec.dump();
    EXPECT_EQ(test::slurp(dir.path() / "plain"), "a photo");
    EXPECT_EQ(test::mode_of(dir.path() / "enc"), 0600u);
    EXPECT_EQ(test::mode_of(dir.path() / "plain"), 0600u);
    fs::remove(dir.path() / "plain");
    ASSERT_TRUE(run({{"op", "decrypt_media_file"}, {"input_path", (dir.path() / "enc").string()},
                     {"output_path", (dir.path() / "plain").string()}, {"key", enc["result"]["key"]}})
                    .value("ok", false));
    EXPECT_EQ(test::mode_of(dir.path() / "plain"), 0600u);
}

}  // namespace
}  // namespace tv::agent
