#pragma once
// Uploaded bytes on disk: each upload is written under a temporary name in
// "tmp" and renamed into its folder ("media" or "files") only once it is
// complete and flushed, so a crash or a broken connection never leaves a
// half file where downloads look.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::instance {

class BlobStore;

// One upload in progress; the temporary file is removed unless committed.
class BlobUpload {
public:
    ~BlobUpload();
    BlobUpload(const BlobUpload&) = delete;
    BlobUpload& operator=(const BlobUpload&) = delete;

    Status write(ByteView data);
    std::int64_t size() const { return size_; }
    // Flushes and moves the file to its final name `id` in `folder`.
    Status commit(const std::string& folder, const std::string& id);

private:
    friend class BlobStore;
    BlobUpload(const BlobStore& store, std::filesystem::path temp, int fd)
        : store_(store), temp_(std::move(temp)), fd_(fd) {}
    const BlobStore& store_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool committed_ = false;
};

class BlobStore {
public:
    // Creates the folders; removes every temporary file left by an earlier
    // run (an upload that was cut off never completes). In a folder
    // `shared` with other processes, only those old enough to be abandoned:
    // the others may belong to uploads under way elsewhere.
    static Result<BlobStore> open(const std::filesystem::path& root, bool shared = false);

    Result<std::unique_ptr<BlobUpload>> begin() const;
    std::filesystem::path path_of(const std::string& folder, const std::string& id) const;
    void remove(const std::string& folder, const std::string& id) const;
    // Removes temporary files older than `max_age_seconds` (abandoned uploads).
    void sweep_temp(std::int64_t max_age_seconds) const;
    const std::filesystem::path& root() const { return root_; }

private:
    explicit BlobStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

// Ids are lower-case hex made by the server; anything else is refused before
// it can name a path.
bool is_blob_id(const std::string& id);

}  // namespace tv::instance
