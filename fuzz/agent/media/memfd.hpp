#pragma once
// In-memory files for the media fuzzers: the operations take paths, and a
// memfd's /proc path keeps every run off the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tv::fuzz {

// An in-memory file holding `size` bytes of `data`; aborts if none can be made.
inline int memfd_with(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("tv-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

inline std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace tv::fuzz
