#pragma once
// The media feature: the private folder of a run's temporary media files and
// the registry of tokens under which the page is shown them. Start-up
// prepares both (or neither, when the folder cannot be made); shut-down
// purges the folder.
#include <atomic>
#include <filesystem>
#include <memory>

#include "common/error.hpp"
#include "host/media/registry.hpp"

namespace tv::host::media {

class MediaService {
public:
    MediaService() = default;
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    // Finds and creates the folder, sweeps stale files and publishes an empty
    // registry for it. On failure nothing is published and the error is
    // returned for the caller to log.
    Status prepare();
    // Forgets every token and deletes the folder's files; nothing without a
    // registry.
    void purge();

    // Null until prepared (or when preparing failed).
    std::shared_ptr<const std::filesystem::path> dir() const { return dir_.load(std::memory_order_acquire); }
    std::shared_ptr<Registry> registry() const { return registry_.load(std::memory_order_acquire); }

private:
    std::atomic<std::shared_ptr<const std::filesystem::path>> dir_;
    std::atomic<std::shared_ptr<Registry>> registry_;
};

}  // namespace tv::host::media
