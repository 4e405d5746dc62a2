/*
 * Writes data to a newly created temporary file in the target's folder, flushes it if asked, and
 * renames it over the target. The order matters: the content is complete and the descriptor closed
 * before the rename makes it visible under the target's name. Staying in one folder keeps the
 * rename within one file system, which rename requires.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/random.hpp"
#include "common/unique_fd.hpp"

namespace tv {
namespace {

constexpr std::string_view kTempPrefix = ".tmp-";

// A write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by a
// signal is repeated.
Status write_all(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Creates a fresh temporary file next to the target, exclusively.
Result<std::filesystem::path> create_temp(const std::filesystem::path& dir, UniqueFd& fd_out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto r = random_u64();
        if (!r) return fail(r.error());
        auto name = std::string(kTempPrefix) + std::to_string(*r % 10000000000ULL);
        auto path = dir / name;
        // O_EXCL makes open fail on a name already taken, the one error that leads to another try.
        // The mode given here stays with the file after the rename, whatever mode the old target
        // had.
        fd_out.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd_out) return path;
        if (errno != EEXIST) return fail("create temporary file " + path.string() + ": " + errno_text(errno));
    }
    return fail("create temporary file in " + dir.string() + ": too many collisions");
}

}  // namespace

// Tests the prefix alone and expects a bare file name: ".tmp-x" gives true, "dir/.tmp-1" false.
bool is_atomic_temp_name(std::string_view file_name) { return file_name.starts_with(kTempPrefix); }

Status write_file_atomic(const std::filesystem::path& target, ByteView data, Durability durability) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    UniqueFd fd;
    auto tmp = create_temp(dir, fd);
    if (!tmp) return fail(tmp.error());
    // Callers build the message before this runs, so the errno in it is read before close and
    // unlink can change it.
    auto cleanup_fail = [&](std::string what) -> Status {
        fd.close();
        ::unlink(tmp->c_str());
        return fail(std::move(what));
    };
    if (auto st = write_all(fd.get(), data); !st) return cleanup_fail("write " + tmp->string() + ": " + st.error().text());
    if (durability == Durability::kSync && ::fsync(fd.get()) != 0) {
        return cleanup_fail("sync " + tmp->string() + ": " + errno_text(errno));
    }
    if (fd.close() != 0) return cleanup_fail("close " + tmp->string() + ": " + errno_text(errno));
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp->c_str());
        return fail("rename " + tmp->string() + " " + target.string() + ": " + errno_text(err));
    }
    if (durability == Durability::kSync) {
        // Make the rename itself durable. A folder that cannot be opened or
        // synced (some file systems refuse) does not undo the replace.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

}  // namespace tv
