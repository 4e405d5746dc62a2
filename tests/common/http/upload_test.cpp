// Request bodies streamed from a file: sized, chunked and as a multipart
// part, with the client's memory staying flat while a file far larger than
// the allowance goes out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>

#include "common/http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace tv::http {
namespace {

using namespace std::chrono_literals;

// Four times the allowance below, so a client that held the whole file in memory could not pass.
constexpr std::uint64_t kFileSize = 160ull << 20;
// What the upload may add to the process's peak resident memory, server
// included (it hashes and drops what it reads).
constexpr std::uint64_t kAllowance = 40ull << 20;

// A running digest: the state carries over from one add to the next, so the result depends on the
// bytes and their order but not on how they were split. That lets the writer's 1 MiB blocks be
// compared with whatever pieces the server receives.
struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void add(const char* p, std::size_t n) {
        // The cast matters: a negative char would be sign-extended and change the upper bits of
        // the state too.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    }
};

// A file whose every 1 MiB block differs, so a reordered or repeated block
// changes the digest. Returns the digest of its bytes.
std::uint64_t write_pattern(const std::filesystem::path& p) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    Fnv f;
    for (std::uint64_t b = 0; b < kFileSize / block.size(); ++b) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            // Mixes the block number with the offset. The block multiplier is odd, so the products
            // differ for all 160 blocks, and at any given offset no two blocks hold the same eight
            // bytes.
            const std::uint64_t v = (b * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull);
            std::memcpy(&block[i], &v, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        f.add(block.data(), block.size());
    }
    return f.h;
}

std::uint64_t peak_rss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The kernel gives this peak in kB, hence the factor 1024. stoull skips the blanks after
        // the colon and stops at the unit.
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

void reset_peak_rss() {
    // On Linux, writing 5 here sets the recorded peak back to the current resident size. The
    // temporary stream is flushed and closed at the end of the statement, so the reset has
    // happened by the time the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What the server's handler saw of one upload. The handler holds mu while it fills this in, and
// the tests read it after send has returned.
struct Received {
    std::mutex mu;
    std::uint64_t bytes = 0;
    std::uint64_t digest = 0;
    std::string transfer_encoding, content_length, part_name, part_filename, part_type;
};

class HttpUpload : public ::testing::Test {
protected:
    void SetUp() override {
        expected = write_pattern(dir.path() / "big.bin");
        // The ContentReader form hands over the body piece by piece. Collecting it in req.body
        // would count against the memory limit, since server and client share one process.
        server.routes().Post("/up", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
            std::lock_guard lock(got.mu);
            got.transfer_encoding = req.get_header_value("Transfer-Encoding");
            got.content_length = req.get_header_value("Content-Length");
            Fnv f;
            auto data = [&](const char* p, std::size_t n) {
                f.add(p, n);
                // Adds up across pieces and is not reset here, so a test that uploads more than
                // once has to zero it in between.
                got.bytes += n;
                return true;
            };
            // For multipart the reader calls the first function once per part and the second with
            // its contents only. Boundaries and part headers are not counted, so the totals can be
            // compared directly with the file.
            if (req.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& part) {
                        got.part_name = part.name;
                        got.part_filename = part.filename;
                        got.part_type = part.content_type;
                        return true;
                    },
                    data);
            } else {
                reader(data);
            }
            got.digest = f.h;
            res.set_content("{\"ok\":true}", "application/json");
        });
        server.start();
    }

    void expect_all_arrived() {
        EXPECT_EQ(got.bytes, kFileSize);
        EXPECT_EQ(got.digest, expected);
    }

    test::TempDir dir;
    Received got;
    std::uint64_t expected = 0;
    test::HttpServer server;  // last: stops before what its handler touches goes
};

TEST_F(HttpUpload, FileBodySizedAndChunked) {
    // With a known size the request carries a Content-Length; without one the client has to use
    // chunked encoding. The two headers exclude each other, so each pass also checks that the
    // other is absent.
    for (bool with_size : {true, false}) {
        got.bytes = 0;
        got.digest = 0;
        auto src = file_source(dir.path() / "big.bin", with_size);
        ASSERT_TRUE(src) << src.error().text();
        Request req;
        req.method = "POST";
        req.url = server.url("/up");
        req.body_source = *src;
        req.headers.add("Content-Type", "application/octet-stream");
        // Reset right before the baseline is read, so that an earlier, higher peak, from the first
        // pass for instance, cannot hide growth during this upload.
        reset_peak_rss();
        const auto before = peak_rss();
        Options o;
        // An idle limit instead of a deadline: the time for 160 MiB depends on the machine, but a
        // stalled upload still ends.
        o.idle = 30s;
        auto r = send(req, o);
        const auto grown = peak_rss() - before;
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->head.status, 200);
        expect_all_arrived();
        EXPECT_EQ(got.transfer_encoding, with_size ? "" : "chunked");
        EXPECT_EQ(got.content_length, with_size ? std::to_string(kFileSize) : "");
        EXPECT_LT(grown, kAllowance) << "peak memory grew by " << grown << " bytes";
    }
}

TEST_F(HttpUpload, MultipartFilePartWithoutALength) {
    auto src = file_source(dir.path() / "big.bin", false);
    ASSERT_TRUE(src);
    Request req;
    req.method = "POST";
    req.url = server.url("/up");
    // Only the part has a source of unknown length, but that leaves the total unknown too, so the
    // whole request goes out chunked.
    req.form.push_back({"file", "tvm-123.bin", "application/octet-stream", *src});
    reset_peak_rss();
    const auto before = peak_rss();
    Options o;
    o.idle = 30s;
    auto r = send(req, o);
    const auto grown = peak_rss() - before;
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "{\"ok\":true}");
    expect_all_arrived();
    EXPECT_EQ(got.transfer_encoding, "chunked");
    EXPECT_EQ(got.part_name, "file");
    EXPECT_EQ(got.part_filename, "tvm-123.bin");
    EXPECT_EQ(got.part_type, "application/octet-stream");
    EXPECT_LT(grown, kAllowance) << "peak memory grew by " << grown << " bytes";
}

TEST_F(HttpUpload, SourceErrorEndsTheRequestWithIt) {
    BodySource broken;
    std::size_t calls = 0;
    // Fills three buffers and fails on the fourth call, so the error arrives when part of the body
    // has already been produced. It must come back as written, not as the broken transfer it
    // causes.
    broken.read = [&](std::span<char> buf) -> Result<std::size_t> {
        if (++calls > 3) return fail("read big.bin: Input/output error");
        std::memset(buf.data(), 'x', buf.size());
        return buf.size();
    };
    Request req;
    req.method = "POST";
    req.url = server.url("/up");
    req.form.push_back({"file", "f", "application/octet-stream", broken});
    auto r = send(req, Options{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "read big.bin: Input/output error");

    // A missing file is reported when the source is created, before there is any request to send.
    auto missing = file_source(dir.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace tv::http
