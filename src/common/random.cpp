/*
 * Reads random bytes from getrandom() and offers them as a filled span, a new buffer or a number.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tv {

Status random_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom() may return fewer bytes than asked, so the loop goes on from where it
        // stopped; a signal just repeats the call.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("random: " + errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<Bytes> random_bytes(std::size_t n) {
    Bytes b(n);
    if (auto st = random_fill(b); !st) return fail(st.error());
    return b;
}

Result<std::uint64_t> random_u64() {
    std::uint8_t b[8];
    if (auto st = random_fill(b); !st) return fail(st.error());
    std::uint64_t v = 0;
    // The first byte ends up highest.
    for (std::uint8_t x : b) v = v << 8 | x;
    return v;
}

}  // namespace tv
