/*
 * Moves uploads from temporary files into their final folders and clears out what was abandoned.
 * begin creates the temporary file, write appends to it, and commit flushes it, closes it and
 * renames it, in that order. An upload dropped before the rename deletes its own file; sweep_temp
 * catches those whose process died first.
 */
#include "instance/media/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "instance/auth/tokens.hpp"

namespace tv::instance {
namespace fs = std::filesystem;

namespace {
// begin adds this suffix and sweep_temp looks for it; other names in "tmp" are left alone.
constexpr const char* kTempSuffix = ".part";
constexpr std::int64_t kAbandonedSeconds = 3600;
}

// 32 digits are what random_hex(16) yields. With no dots or slashes allowed, an id like "../x"
// cannot lead out of its folder.
bool is_blob_id(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

BlobUpload::~BlobUpload() {
    // fd_ is -1 once commit has closed it, which prevents a second close.
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

Status BlobUpload::write(ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("media: write: " + errno_text(errno));
        // The kernel may take only part: of 10 bytes it accepts 6, and the next round sends the
        // other 4.
        done += static_cast<std::size_t>(n);
    }
    size_ += static_cast<std::int64_t>(data.size());
    return {};
}

Status BlobUpload::commit(const std::string& folder, const std::string& id) {
    // Flushed before the rename, or a crash could leave the final name on incomplete data.
    if (::fsync(fd_) != 0) return fail("media: flush: " + errno_text(errno));
    ::close(fd_);
    fd_ = -1;
    const fs::path target = store_.path_of(folder, id);
    if (::rename(temp_.c_str(), target.c_str()) != 0) return fail("media: rename: " + errno_text(errno));
    committed_ = true;
    // The rename itself must survive a crash too.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<BlobStore> BlobStore::open(const fs::path& root, bool shared) {
    std::error_code ec;
    for (const char* sub : {"tmp", "media", "files"}) {
        fs::create_directories(root / sub, ec);
        if (ec) return fail("media: create " + (root / sub).string() + ": " + ec.message());
        ::chmod((root / sub).c_str(), 0700);
    }
    BlobStore store(root);
    // A sole owner has no uploads under way at start, so age 0 clears them all; in a shared folder
    // only files untouched for an hour go.
    store.sweep_temp(shared ? kAbandonedSeconds : 0);
    return store;
}

Result<std::unique_ptr<BlobUpload>> BlobStore::begin() const {
    TV_TRY(name, random_hex(16));
    const fs::path temp = root_ / "tmp" / (*name + kTempSuffix);
    // O_EXCL fails on an existing name rather than writing into another upload's file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("media: create temporary file: " + errno_text(errno));
    return std::unique_ptr<BlobUpload>(new BlobUpload(*this, temp, fd));
}

fs::path BlobStore::path_of(const std::string& folder, const std::string& id) const { return root_ / folder / id; }

void BlobStore::remove(const std::string& folder, const std::string& id) const {
    if (!is_blob_id(id)) return;
    // Errors are dropped, so removing a file that is already gone does nothing.
    std::error_code ec;
    fs::remove(path_of(folder, id), ec);
}

void BlobStore::sweep_temp(std::int64_t max_age_seconds) const {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(root_ / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() != kTempSuffix) continue;
        std::error_code tec;
        const auto mtime = fs::last_write_time(p, tec);
        // Another process may have renamed or removed the file since it was listed; that skips one
        // entry without ending the loop.
        if (tec) continue;
        if (now - mtime >= std::chrono::seconds(max_age_seconds)) fs::remove(p, tec);
    }
}

}  // namespace tv::instance
