// Verifies one installer as the host does before staging it: SHA-256 against
// the manifest's digest, then Ed25519 over the exact bytes, the bytes held in
// memory as downloaded. Prints the time of the verification alone and with
// reading the file, so run-update-bench can set them beside sha256sum and
// openssl pkeyutl on the same file.
//
//   update_verify_bench <file> <sha256 hex> <sig hex> <public key hex> [runs]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/features/update/updater/verify.hpp"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: update_verify_bench <file> <sha256 hex> <sig hex> <public key hex> [runs]\n", stderr);
        return 2;
    }
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
    using Clock = std::chrono::steady_clock;
    double best_total = 1e9;
    double best_verify = 1e9;
    double best_cpu_total = 1e9;
    double best_cpu_verify = 1e9;
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_now();
        // Read as a download fills memory: into an uninitialised buffer.
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        struct stat st_file {};
        if (fd < 0 || ::fstat(fd, &st_file) != 0) {
            std::perror(argv[1]);
            return 1;
        }
        const std::size_t n = static_cast<std::size_t>(st_file.st_size);
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[n]);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, buf.get() + got, n - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        ::close(fd);
        const tv::ByteView bytes(buf.get(), got);
        const auto loaded = Clock::now();
        const double cpu_loaded = cpu_now();
        auto st = tv::host::updater::verify_artifact(bytes, {"", argv[2], argv[3]}, argv[4]);
        const auto end = Clock::now();
        const double cpu_end = cpu_now();
        if (!st) {
            std::fprintf(stderr, "%s\n", st.error().text().c_str());
            return 1;
        }
        size = bytes.size();
        best_total = std::min(best_total, std::chrono::duration<double>(end - start).count());
        best_verify = std::min(best_verify, std::chrono::duration<double>(end - loaded).count());
        best_cpu_total = std::min(best_cpu_total, cpu_end - cpu_start);
        best_cpu_verify = std::min(best_cpu_verify, cpu_end - cpu_loaded);
    }
    std::printf("bytes=%zu verify_seconds=%.3f with_read_seconds=%.3f verify_cpu=%.3f with_read_cpu=%.3f\n", size,
                best_verify, best_total, best_cpu_verify, best_cpu_total);
    return 0;
}
