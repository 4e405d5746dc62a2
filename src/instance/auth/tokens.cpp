/*
 * Makes random tokens and their SHA-256 hashes, and signs an id with its expiry using a secret
 * kept in a file. UrlSigner::open creates the file or reads the existing one, so signatures still
 * verify after a restart. verify checks only the signature; it does not compare expires with the
 * clock.
 */
#include "instance/auth/tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>

#include "common/hex.hpp"
#include "common/random.hpp"

namespace tv::instance {
namespace {

constexpr std::size_t kSecretSize = 32;

Status write_all(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write: " + errno_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<Bytes> read_secret(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("open " + file.string() + ": " + errno_text(errno));
    // Room for one extra byte makes a longer file show up as 33 bytes, where it would otherwise
    // pass as its first 32.
    Bytes key(kSecretSize + 1);
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (got != kSecretSize) return fail("url secret " + file.string() + " is not " + std::to_string(kSecretSize) + " bytes");
    key.resize(kSecretSize);
    return key;
}

}  // namespace

Result<std::string> random_hex(std::size_t n) {
    TV_TRY(bytes, random_bytes(n));
    return hex::encode(*bytes);
}

Result<std::string> new_token() { return random_hex(32); }

Bytes token_hash(std::string_view token) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), out.data());
    return out;
}

Result<UrlSigner> UrlSigner::open(const std::filesystem::path& secret_file) {
    // O_EXCL lets only the caller that creates the file write a key; EEXIST leads to read_secret
    // below.
    const int fd = ::open(secret_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return fail("create " + secret_file.string() + ": " + errno_text(errno));
    if (fd >= 0) {
        auto key = random_bytes(kSecretSize);
        Status written = key ? write_all(fd, *key) : Status(std::unexpected(key.error()));
        // The key is flushed to disk before any signature depends on it.
        if (written && ::fsync(fd) != 0) written = fail("fsync: " + errno_text(errno));
        ::close(fd);
        // A partly written file would fail the length check on later opens, so it is removed and
        // the next open can create it again.
        if (!written) {
            ::unlink(secret_file.c_str());
            return fail(Error::prefixed("url secret: ", written.error()));
        }
        return UrlSigner(std::move(*key));
    }
    TV_TRY(key, read_secret(secret_file));
    return UrlSigner(std::move(*key));
}

std::string UrlSigner::sign(std::string_view id, std::int64_t expires) const {
    // The newline keeps the two values apart: without it, id "a1" with 23 and id "a" with 123
    // would both sign "a123".
    const std::string message = std::string(id) + "\n" + std::to_string(expires);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t out_len = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_.data(), key_.size(),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, sizeof out, &out_len);
    return hex::encode(ByteView(out, out_len));
}

bool UrlSigner::verify(std::string_view id, std::int64_t expires, std::string_view signature_hex) const {
    // The comparison is on the hex text, so a signature must be spelled just as hex::encode writes
    // it.
    const std::string expected = sign(id, expires);
    return equal_ct(as_bytes(expected), as_bytes(signature_hex));
}

}  // namespace tv::instance
