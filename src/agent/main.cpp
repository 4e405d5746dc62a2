// sealwright: one command on standard input, one envelope line on standard
// output, exit status 0 whenever the envelope was written. Standard error is
// used only when the program cannot reply at all.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <openssl/crypto.h>
#include <sys/stat.h>

#include "agent/dispatch.hpp"
#include "agent/wire/limits.hpp"
#include "agent/wire/result_writer.hpp"
#include "common/error.hpp"

namespace {

// The whole of standard input, or why not: the system's description of a
// read error, or that the input is larger than a command may be.
//
// The buffer is reserved large and filled without zeroing first: pages are
// only faulted in as the input reaches them, and a state of a few megabytes
// arrives without a single copy. A regular file is sized exactly (one byte
// spare, so the read that reports its end needs no growth). The buffer never
// grows beyond one byte more than the limit: that byte filled means too much.
tv::Result<std::string> read_stdin() {
    constexpr std::size_t kInitialCapacity = 64 * 1024 * 1024;
    constexpr std::size_t kLimit = tv::agent::wire::kMaxMessageBytes;
    const std::string too_large = "input exceeds " + tv::agent::wire::size_text(kLimit);
    std::size_t capacity = kInitialCapacity;
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::uintmax_t>(st.st_size) > kLimit) return tv::fail(too_large);
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    }
    capacity = std::min(capacity, kLimit + 1);
    std::string data;
    std::size_t used = 0;  // the string itself may not be looked at while it is being filled
    for (;;) {
        bool at_end = false;
        int error = 0;
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
            while (used < n) {
                const ssize_t got = ::read(STDIN_FILENO, p + used, n - used);
                if (got > 0) {
                    used += static_cast<std::size_t>(got);
                } else if (got == 0) {
                    at_end = true;
                    break;
                } else if (errno != EINTR) {
                    error = errno;
                    break;
                }
            }
            return used;
        });
        if (at_end) return data;
        if (error == 0 && used > kLimit) {
            tv::secure_wipe(data.data(), data.size());
            return tv::fail(too_large);
        }
        if (error == 0) {
            // Grow by hand: a reallocation would free the old buffer, which
            // holds part of the state, without wiping it.
            capacity = std::min(capacity * 2, kLimit + 1);
            std::string grown;
            grown.reserve(capacity);
            grown.append(data);
            tv::secure_wipe(data.data(), data.size());
            data.swap(grown);
            continue;
        }
        tv::secure_wipe(data.data(), data.size());
        return tv::fail(tv::errno_text(error));
    }
}

// Faults in, with one system call, the heap that the run is about to use
// for buffers the size of the state (decoded input, unpacked keystore,
// packed blob, reply): page by page, those faults cost more than the work on
// the bytes, above all on a virtual machine. Only a hint: a kernel without
// MADV_POPULATE_WRITE leaves the pages to be faulted as they are touched.
void populate_heap(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    void* probe = std::malloc(1);
    if (probe == nullptr) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(probe) + kPage - 1) & ~(kPage - 1);
    const auto top = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(probe);
    if (top <= begin) return;
    const std::size_t n = std::min<std::size_t>(top - begin, bytes) & ~(kPage - 1);
    if (n > 0) madvise(reinterpret_cast<void*>(begin), n, MADV_POPULATE_WRITE);
}

bool write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    // A reader that has gone away must not kill us silently: the write then
    // fails with EPIPE and we say so on standard error, exiting non-zero.
    std::signal(SIGPIPE, SIG_IGN);
    // A run holds a few buffers the size of the state at once (the input,
    // the decoded blob, the packed blob, the reply). Keeping them on the heap
    // and never trimming it lets later buffers reuse pages already faulted in
    // by earlier ones; fresh pages cost far more than the copying itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // ... and the heap grows in one step big enough for a large state.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    // The agent's algorithms are fixed, fetched from the default provider:
    // the system's OpenSSL configuration has nothing to choose for it, and
    // nothing looks algorithms up in the old name tables. Reading that file
    // and filling those tables is a good part of a short run.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    try {
        auto input = read_stdin();
        // Twice the command's size covers what is live at once at the end
        // (the keystore, the packed blob and the reply: the decoded input is
        // freed before the blob is packed). Pages populated beyond that are
        // zeroed for nothing, and cost more than the faults they spare.
        if (input) populate_heap(input->size() * 2);
        std::string reply = input ? tv::agent::handle_request(std::move(*input))
                                  : tv::agent::wire::failure_envelope("read stdin: " + input.error().text());
        const bool written = write_all(reply);
        const int write_error = errno;
        // The reply carries the new state (private keys) or a media key.
        tv::secure_wipe(reply.data(), reply.size());
        if (!written) {
            std::fprintf(stderr, "sealwright: write stdout: %s\n", tv::errno_text(write_error).c_str());
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sealwright: internal fault: %s\n", e.what());
        return 3;
    }
}
