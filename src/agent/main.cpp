// sealwright: one command on standard input, one envelope line on standard
// output, exit status 0 whenever the envelope was written. Standard error is
// used only when the program cannot reply at all.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include <sys/stat.h>

#include "agent/dispatch.hpp"
#include "common/error.hpp"

namespace {

// The whole of standard input, or the system's description of why not.
tv::Result<std::string> read_stdin() {
    std::string data;
    struct stat st {};
    std::size_t chunk = 64 * 1024;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        chunk = static_cast<std::size_t>(st.st_size) + 1;
    }
    std::size_t used = 0;
    for (;;) {
        if (data.size() - used < chunk / 2) data.resize(used + chunk);
        const ssize_t n = ::read(STDIN_FILENO, data.data() + used, data.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return tv::fail(tv::errno_text(errno));
        }
        used += static_cast<std::size_t>(n);
        if (used == data.size()) chunk *= 2;
    }
    data.resize(used);
    return data;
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
    // A run holds a few buffers the size of the state at once (the input,
    // the decoded blob, the packed blob, the reply). Keeping them on the heap
    // and never trimming it lets later buffers reuse pages already faulted in
    // by earlier ones; fresh pages cost far more than the copying itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    try {
        auto input = read_stdin();
        const std::string reply = input ? tv::agent::handle_request(std::move(*input))
                                        : tv::agent::failure_envelope("read stdin: " + input.error().text());
        if (!write_all(reply)) {
            std::fprintf(stderr, "sealwright: write stdout: %s\n", tv::errno_text(errno).c_str());
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sealwright: internal fault: %s\n", e.what());
        return 3;
    }
}
