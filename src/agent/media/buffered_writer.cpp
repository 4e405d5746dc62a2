/*
 * Gathers small writes in a fixed buffer so that write(2) runs less often. write() copies into the
 * buffer and calls flush() whenever it fills; both reach the descriptor through write_all(), which
 * loops until every byte is taken or an error occurs. A successful write() may still leave bytes
 * in memory, so the caller must flush() at the end.
 */
#include "agent/media/buffered_writer.hpp"

#include "agent/media/media_errors.hpp"
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::agent::media {

BufferedWriter::~BufferedWriter() { secure_wipe(buf_.data(), buf_.size()); }

Status BufferedWriter::write_all(const std::uint8_t* src, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd_, src, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(media_io_errno(errno));
        }
        // write(2) returns 0 for a non-empty request only on a device that
        // takes nothing; retrying would spin forever.
        if (done == 0) return fail(media_io_errno(EIO));
        src += done;
        n -= static_cast<std::size_t>(done);
    }
    return {};
}

Status BufferedWriter::write(std::span<const std::uint8_t> data) {
    const std::uint8_t* src = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        if (used_ == 0 && left >= buf_.size()) return write_all(src, left);
        // With 100 of 8192 bytes pending, a write of 10000 copies 8092, flushes, then buffers the
        // remaining 1908.
        const std::size_t n = std::min(buf_.size() - used_, left);
        std::memcpy(buf_.data() + used_, src, n);
        used_ += n;
        src += n;
        left -= n;
        if (used_ == buf_.size()) {
            if (auto st = flush(); !st) return st;
        }
    }
    return {};
}

Status BufferedWriter::flush() {
    const std::size_t n = used_;
    // Reset before writing: after a failure the pending bytes are dropped, so a later flush cannot
    // send part of them twice.
    used_ = 0;
    return write_all(buf_.data(), n);
}

}  // namespace tv::agent::media
