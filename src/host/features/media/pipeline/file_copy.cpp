/*
 * Copies files through raw descriptors and can put a copy in place so that its name never shows a
 * half-written file. The plain copy opens both ends, lets the kernel move the bytes and falls back
 * to a read and write loop. The atomic copy builds on it: it clears the temporary name, copies
 * into a freshly created file there, marks it and renames it last.
 */
#include "host/features/media/pipeline/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/unique_fd.hpp"

namespace fs = std::filesystem;

namespace tv::host::media_pipeline {
namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

// A write may take only part of the block, so the rest is offered again: with 10 bytes left and 4
// taken, data moves on by 4 and 6 remain.
Status write_all(int fd, const char* data, std::size_t n, const fs::path& path) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail("write " + path.string() + ": " + errno_text(errno));
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// Every byte of `in` appended to `out`; the kernel copies where it can.
Status copy_bytes(int in, int out, const fs::path& source, const fs::path& destination) {
    for (;;) {
        // Null offsets make both descriptors' own positions advance, so each call goes on after
        // the last one and the loop below can take over without losing or repeating bytes.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return fail("copy " + source.string() + " to " + destination.string() + ": " + errno_text(errno));
    }
    // Where the kernel cannot copy between these files: read and write.
    std::vector<char> buf(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read " + source.string() + ": " + errno_text(errno));
        }
        if (n == 0) return {};
        TV_TRY_STATUS(write_all(out, buf.data(), static_cast<std::size_t>(n), destination));
    }
}

}  // namespace

fs::path part_path(const fs::path& path) {
    fs::path out = path;
    out += ".part";
    return out;
}

Result<UniqueFd> open_for_writing(const fs::path& path, Create how) {
    const int mode = how == Create::Fresh ? O_EXCL | O_NOFOLLOW : O_TRUNC;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666));
    if (!fd) return fail("open " + path.string() + ": " + errno_text(errno));
    return fd;
}

Status remove_stale(const fs::path& part) {
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
        return fail("remove " + part.string() + ": " + errno_text(errno));
    }
    return {};
}

Status copy_file(const fs::path& source, const fs::path& destination, Create how) {
    // The source is opened first, so a missing source does not leave an existing destination
    // emptied.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail("open " + source.string() + ": " + errno_text(errno));
    TV_TRY(out, open_for_writing(destination, how));
    Status copied = copy_bytes(in.get(), out->get(), source, destination);
    // Closed by hand because a destructor could not report a late write error; a copy error still
    // takes precedence.
    const int closed = out->close();
    if (!copied) return copied;
    if (closed != 0) return fail("close " + destination.string() + ": " + errno_text(errno));
    return {};
}

Status mark_downloaded(const fs::path& path) {
    // The attribute name must end in NUL, which holds because the constant views a string literal;
    // flags of 0 create the attribute or replace it.
    if (::setxattr(path.c_str(), kZoneAttribute.data(), kZoneIdentifier.data(), kZoneIdentifier.size(), 0) != 0) {
        return fail("set " + std::string(kZoneAttribute) + " on " + path.string() + ": " + errno_text(errno));
    }
    return {};
}

Status copy_file_atomic(const fs::path& source, const fs::path& destination) {
    const fs::path part = part_path(destination);
    auto failed = [&](Error cause) -> Status {
        ::unlink(part.c_str());
        return fail(Error::prefixed("media: save: ", std::move(cause)));
    };
    if (auto st = remove_stale(part); !st) return failed(std::move(st.error()));
    if (auto st = media_pipeline::copy_file(source, part, Create::Fresh); !st) return failed(std::move(st.error()));
    // Marked while still under the temporary name, so the destination never appears without its
    // mark.
    if (auto st = mark_downloaded(part); !st) {
        return failed(Error::prefixed("mark of the web: ", std::move(st.error())));
    }
    // Rename replaces an existing destination in one step. The error text is built before failed()
    // unlinks, which could change errno.
    if (::rename(part.c_str(), destination.c_str()) != 0) {
        return failed(Error("rename " + part.string() + " " + destination.string() + ": " + errno_text(errno)));
    }
    return {};
}

}  // namespace tv::host::media_pipeline
