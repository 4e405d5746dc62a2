// Encrypts arbitrary bytes with a chunk size taken from the input, decrypts
// the result and requires the original back, with the documented sizes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/media/media_file.hpp"
#include "memfd.hpp"

using tv::fuzz::fd_path;
using tv::fuzz::memfd_with;


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Small requested sizes keep several chunks within the fuzzer's input sizes.
    const std::uint32_t requested = std::uint32_t{data[0]} << 8 | data[1];
    data += 2;
    size -= 2;
    const int plain = memfd_with(data, size);
    const int enc = memfd_with(nullptr, 0);
    const int back = memfd_with(nullptr, 0);

    auto e = tv::agent::media::encrypt_file(fd_path(plain), fd_path(enc), requested);
    if (!e) std::abort();
    const std::uint64_t c = e->chunk_size;
    const std::uint64_t chunks = size == 0 ? 1 : (size + c - 1) / c;
    if (e->plaintext_size != size || e->ciphertext_size != 16 + size + 16 * chunks) std::abort();
    if (static_cast<std::uint64_t>(lseek(enc, 0, SEEK_END)) != e->ciphertext_size) std::abort();

    auto d = tv::agent::media::decrypt_file(fd_path(enc), fd_path(back), e->key);
    if (!d || d->plaintext_size != size) std::abort();
    std::string got(size, '\0');
    if (pread(back, got.data(), size, 0) != static_cast<ssize_t>(size)) std::abort();
    if (size > 0 && std::memcmp(got.data(), data, size) != 0) std::abort();
    close(plain);
    close(enc);
    close(back);
    return 0;
}
