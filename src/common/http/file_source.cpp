/*
 * Turns a file into a request body whose read and rewind callbacks share one descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/http/client.hpp"
#include "common/unique_fd.hpp"

namespace tv::http {

Result<BodySource> file_source(const std::filesystem::path& path, bool with_size) {
    // Both callbacks hold this pointer, so copies of the source share one file offset as well:
    // reading through one copy moves the others on.
    auto file = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*file) return fail("open " + path.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return fail("stat " + path.string() + ": " + errno_text(errno));
    BodySource src;
    src.read = [file, path](std::span<char> buf) -> Result<std::size_t> {
        for (;;) {
            const ssize_t n = ::read(file->get(), buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            // A read interrupted by a signal before any byte arrived is tried again instead of
            // ending the transfer.
            if (errno != EINTR) return fail("read " + path.string() + ": " + errno_text(errno));
        }
    };
    src.rewind = [file, path]() -> Status {
        if (::lseek(file->get(), 0, SEEK_SET) != 0) return fail("seek " + path.string() + ": " + errno_text(errno));
        return {};
    };
    // The size as it was at opening; later changes to the file do not update it.
    if (with_size) src.size = static_cast<std::uint64_t>(st.st_size);
    return src;
}

}  // namespace tv::http
