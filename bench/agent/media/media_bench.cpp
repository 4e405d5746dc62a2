// Encrypts or decrypts one file with the media format and prints the time,
// the throughput and the process's peak resident memory, so run-media-bench
// can set them beside age and the raw AES-256-GCM speed.
//
//   media_bench encrypt <in> <out> [chunk size]   (prints the key as hex too)
//   media_bench decrypt <in> <out> <key hex>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/media/media_file.hpp"
#include "common/hex.hpp"

namespace {

int usage() {
    std::fputs("usage: media_bench encrypt <in> <out> [chunk] | decrypt <in> <out> <key hex>\n", stderr);
    return 2;
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void report(const char* op, std::uint64_t bytes, std::chrono::duration<double> took) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%s bytes=%llu seconds=%.3f mb_per_s=%.0f peak_rss_kib=%ld\n", op,
                static_cast<unsigned long long>(bytes), took.count(), mb / took.count(), peak_rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string op = argv[1];
    const auto start = std::chrono::steady_clock::now();
    if (op == "encrypt") {
        const std::uint32_t chunk = argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 0;
        auto r = tv::agent::media::encrypt_file(argv[2], argv[3], chunk);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().text().c_str());
            return 1;
        }
        report("encrypt", r->plaintext_size, took);
        std::printf("key=%s\n", tv::hex::encode(r->key).c_str());
        return 0;
    }
    if (op == "decrypt" && argc == 5) {
        auto key = tv::hex::decode(argv[4]);
        if (!key) return usage();
        auto r = tv::agent::media::decrypt_file(argv[2], argv[3], *key);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().text().c_str());
            return 1;
        }
        report("decrypt", r->plaintext_size, took);
        return 0;
    }
    return usage();
}
