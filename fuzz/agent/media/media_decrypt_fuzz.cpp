// Decrypts arbitrary bytes as an encrypted media file under a fixed key (the
// one the seed corpus was made with, see make-corpus). Both files live in
// memory (memfd), so the run touches no disk. Checks that every outcome is
// either a media crypto error or a result whose sizes fit the layout.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/media/media_file.hpp"
#include "memfd.hpp"

using tv::fuzz::fd_path;
using tv::fuzz::memfd_with;

namespace {
const tv::Bytes kKey(32, 0x42);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int in = memfd_with(data, size);
    const int out = memfd_with(nullptr, 0);
    auto r = tv::agent::media::decrypt_file(fd_path(in), fd_path(out), kKey);
    const off_t written = lseek(out, 0, SEEK_END);
    if (r) {
        // 16-byte header, then at least one chunk, each adding a 16-byte tag.
        const std::uint64_t overhead = size - r->plaintext_size;
        if (static_cast<std::uint64_t>(written) != r->plaintext_size) std::abort();
        if (size < 32 || overhead < 32 || overhead % 16 != 0) std::abort();
    } else if (r.error().text().rfind("media crypto: ", 0) != 0) {
        std::abort();  // an in-memory file cannot fail with an I/O error
    }
    close(in);
    close(out);
    return 0;
}
