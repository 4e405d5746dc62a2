#pragma once
// Downloads to disk, streamed: one URL into one file, with a watchdog that
// gives up on a transfer that stays silent for the idle period while a slow
// but steady one may take as long as it needs; the same into a file that
// appears under its name only when complete; and a batch into a folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "host/features/media/pipeline/file_copy.hpp"

namespace tv::host::media_pipeline {

struct DownloadOptions {
    // No byte received for this long (connecting and waiting for the answer
    // included) ends the download with "no data for 1m0s".
    std::chrono::milliseconds idle = std::chrono::minutes(1);
    CancelView cancel;  // the application's life
};

// GETs `url` (with "Authorization: Bearer <token>" when the token is not
// empty) into `destination`, opened as `how` says once a 2xx answer has
// arrived, then flushed to the disk. A status
// outside 200-299 gives "GET <url>: status <n>", reads no body and creates
// no file. A redirect is followed; the token goes only to the first host.
// A failure after the file was created leaves the partial file to the
// caller.
Status download_to(const std::string& url, const std::string& token, const std::filesystem::path& destination,
                   const DownloadOptions& options, Create how = Create::Truncate);

// download_to into `destination` + ".part", renamed over `destination` when
// complete. Any failure deletes the ".part" file and gives "download: %w".
Status download_atomic(const std::string& url, const std::string& token, const std::filesystem::path& destination,
                       const DownloadOptions& options);

struct DownloadEntry {
    std::string url;   // already checked to be on the instance
    std::string name;  // as the page gave it
};

// Downloads the entries one after another into `folder`, each under a free
// name made from its name (unique_path, fallback "download"). Stops at the
// first failure with "<entry's name>: %w"; the files saved before it stay.
// Gives the saved paths in entry order.
Result<std::vector<std::filesystem::path>> download_all_to(const std::filesystem::path& folder,
                                                           const std::string& token,
                                                           const std::vector<DownloadEntry>& entries,
                                                           const DownloadOptions& options);

}  // namespace tv::host::media_pipeline
