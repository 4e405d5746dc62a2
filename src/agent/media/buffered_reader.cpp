/*
 * Serves reads from a file descriptor through a fixed buffer. read_full hands out what is buffered
 * first, then either reads straight into the caller's memory or refills the buffer, and loops
 * until the request is met or the input ends. read_some retries interrupted calls and records the
 * end of input, which later requests then respect.
 */
#include "agent/media/buffered_reader.hpp"

#include "agent/media/media_errors.hpp"
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::agent::media {

BufferedReader::~BufferedReader() { secure_wipe(buf_.data(), buf_.size()); }

Result<std::size_t> BufferedReader::read_some(std::uint8_t* dst, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, dst, n);
        if (got >= 0) {
            if (got == 0) at_end_ = true;
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) return fail(media_io_errno(errno));
    }
}

Result<std::size_t> BufferedReader::read_full(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        if (pos_ < end_) {
            const std::size_t n = std::min(end_ - pos_, out.size() - got);
            std::memcpy(out.data() + got, buf_.data() + pos_, n);
            pos_ += n;
            got += n;
            continue;
        }
        // Once read(2) has said "end", it stays the end: a pipe or terminal
        // must not be asked again.
        if (at_end_) break;
        const std::size_t want = out.size() - got;
        // Reached only when the buffer is empty, so going around it keeps the bytes in order: a
        // want of 10000 is read directly, a want of 100 refills the buffer.
        if (want >= buf_.size()) {
            auto n = read_some(out.data() + got, want);
            if (!n) return n;
            got += *n;
        } else {
            auto n = read_some(buf_.data(), buf_.size());
            if (!n) return n;
            // A refill of zero bytes leaves pos_ equal to end_, so the next turn finds at_end_ set
            // and stops.
            pos_ = 0;
            end_ = *n;
        }
    }
    return got;
}

}  // namespace tv::agent::media
