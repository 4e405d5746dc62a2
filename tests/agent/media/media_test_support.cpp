/*
 * Builds chunked AES-256-GCM files for the tests and takes them apart again. craft_file writes a
 * 16-byte header and appends each chunk as sealed by gcm_seal; open_every_chunk reads the chunk
 * size and prefix back from that header and tries each stored chunk through gcm_open. Both
 * directions get their nonces from nonce_of, so a chunk verifies only when prefix, counter and
 * flag agree with those it was sealed under.
 */
#include "media_test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace tv::media_test {

namespace {

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Prefix, big-endian counter and flag byte make 7 + 4 + 1 = 12 bytes, the nonce length OpenSSL
// uses for GCM unless told otherwise, so the prefix must be 7 bytes long. Counter 258 with the
// flag set ends in 00 00 01 02 01.
std::vector<std::uint8_t> nonce_of(const Prefix& prefix, std::uint32_t counter, bool last) {
    std::vector<std::uint8_t> n(prefix.begin(), prefix.end());
    for (int shift = 24; shift >= 0; shift -= 8) n.push_back(static_cast<std::uint8_t>(counter >> shift));
    n.push_back(last ? 1 : 0);
    return n;
}

// Needs at least 16 stored bytes, or the subtraction below wraps; open_every_chunk checks this
// first. The tag has to be set before the final call, which is where it is verified. On false,
// `plain` may hold unverified bytes.
bool gcm_open(ByteView key, const std::vector<std::uint8_t>& nonce, ByteView stored, Bytes& plain) {
    CtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const std::size_t n = stored.size() - 16;
    plain.assign(n, 0);
    int len = 0;
    Bytes tag(stored.end() - 16, stored.end());
    return EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
           EVP_DecryptUpdate(ctx.get(), plain.data(), &len, stored.data(), static_cast<int>(n)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
}

}  // namespace

// A xorshift generator stays at zero once it is zero. Adding 1 to the seed keeps the starting
// state nonzero even for seed 0.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    std::uint32_t x = 0x9e3779b9u * (seed + 1u);
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x);
    }
    return b;
}

void write_file(const std::string& path, ByteView data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // ASSERT_TRUE returns from this function alone; the calling test goes on after the failure.
    ASSERT_TRUE(f.good()) << path;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// GCM's final step writes no further ciphertext, so the tag goes straight after plaintext.size()
// bytes. It can be fetched only once that step has run.
Bytes gcm_seal(ByteView key, const Prefix& prefix, std::uint32_t counter, bool last, ByteView plaintext) {
    CtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto nonce = nonce_of(prefix, counter, last);
    Bytes out(plaintext.size() + 16);
    int len = 0;
    int fin = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) == 1;
    EXPECT_TRUE(ok);
    return out;
}

std::vector<OpenedChunk> open_every_chunk(ByteView file, ByteView key) {
    std::vector<OpenedChunk> chunks;
    if (file.size() < 16) {
        ADD_FAILURE() << "no header";
        return chunks;
    }
    // The size sits big-endian in bytes 5 to 8 and the prefix in bytes 9 to 15. Bytes 0 to 4 are
    // not checked here.
    const std::uint32_t c = std::uint32_t{file[5]} << 24 | std::uint32_t{file[6]} << 16 |
                            std::uint32_t{file[7]} << 8 | file[8];
    const Prefix prefix(file.begin() + 9, file.begin() + 16);
    std::size_t pos = 16;
    for (std::uint32_t counter = 0; pos < file.size(); ++counter) {
        // The last chunk may be short. With a chunk size of 100 and a file of 198 bytes, the first
        // read takes 116 bytes and the second the 66 left, which is 50 bytes of plaintext.
        const std::size_t n = std::min<std::size_t>(c + 16, file.size() - pos);
        if (n < 16) {
            ADD_FAILURE() << "chunk " << counter << " shorter than a tag";
            break;
        }
        const ByteView stored = file.subspan(pos, n);
        OpenedChunk chunk{counter, false, {}};
        // gcm_open refills the plaintext on each call, so nothing from a failed first try remains
        // after the second.
        if (!gcm_open(key, nonce_of(prefix, counter, false), stored, chunk.plaintext)) {
            chunk.last = true;
            if (!gcm_open(key, nonce_of(prefix, counter, true), stored, chunk.plaintext)) {
                ADD_FAILURE() << "chunk " << counter << " verifies under neither flag";
                break;
            }
        }
        chunks.push_back(std::move(chunk));
        pos += n;
    }
    return chunks;
}

// Counters and flags come from the plan, not from a chunk's position, and the chunk size is
// written without comparing it with the plaintexts. A test can therefore craft files with
// repeated, skipped or misflagged chunks.
Bytes craft_file(ByteView key, const Prefix& prefix, std::uint32_t chunk_size, const std::vector<ChunkPlan>& chunks) {
    Bytes out{'T', 'V', 'M', '1', 1};
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(chunk_size >> shift));
    out.insert(out.end(), prefix.begin(), prefix.end());
    for (const ChunkPlan& c : chunks) {
        const Bytes sealed = gcm_seal(key, prefix, c.counter, c.last, c.plaintext);
        out.insert(out.end(), sealed.begin(), sealed.end());
    }
    return out;
}

}  // namespace tv::media_test
