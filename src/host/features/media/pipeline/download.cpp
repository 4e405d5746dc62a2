/*
 * Streams HTTP bodies to disk in three layers. download_to writes one response straight to its
 * destination, download_atomic points it at a part file and renames that once complete, and
 * download_all_to repeats this for a list, with the same token for each entry. A failure ends the
 * work at once and gains a prefix on its way up.
 */
#include "host/features/media/pipeline/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/http/client.hpp"
#include "common/unique_fd.hpp"
#include "host/features/media/pipeline/file_copy.hpp"
#include "host/features/media/pipeline/safe_name.hpp"

namespace fs = std::filesystem;

namespace tv::host::media_pipeline {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

Status write_all(int fd, std::string_view data, const fs::path& path) {
    // write may take only part of the data: with 10 bytes given and 4 written, the loop goes on
    // with the last 6. After EINTR nothing was written, so the same bytes are tried again.
    while (!data.empty()) {
        const ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail("write " + path.string() + ": " + errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

}  // namespace

Status download_to(const std::string& url, const std::string& token, const fs::path& destination,
                   const DownloadOptions& options, Create how) {
    http::Request request;
    request.url = url;
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token);
    http::Options transfer;
    transfer.idle = options.idle;
    transfer.cancel = options.cancel;

    long status = 0;
    UniqueFd file;
    http::Handlers handlers;
    handlers.on_head = [&](const http::Head& head) -> Result<http::Next> {
        status = head.status;
        if (!is_success(status)) return http::Next::Stop;
        // Opened only after a 2xx status, so the body of an error response never touches the
        // destination.
        TV_TRY(opened, open_for_writing(destination, how));
        file = std::move(*opened);
        return http::Next::Continue;
    };
    handlers.on_body = [&](std::string_view chunk) -> Result<http::Next> {
        TV_TRY_STATUS(write_all(file.get(), chunk, destination));
        return http::Next::Continue;
    };
    auto sent = http::send(request, transfer, handlers);
    if (!sent) return fail(std::move(sent.error()));
    // Must come before fsync: for any other status on_head stopped the transfer and file holds no
    // descriptor.
    if (!is_success(status)) return fail("GET " + url + ": status " + std::to_string(status));
    // Write errors can surface as late as sync or close, so success is reported only after both.
    if (::fsync(file.get()) != 0) return fail("sync " + destination.string() + ": " + errno_text(errno));
    if (file.close() != 0) return fail("close " + destination.string() + ": " + errno_text(errno));
    return {};
}

Status download_atomic(const std::string& url, const std::string& token, const fs::path& destination,
                       const DownloadOptions& options) {
    const fs::path part = part_path(destination);
    auto failed = [&](Error cause) -> Status {
        ::unlink(part.c_str());
        return fail(Error::prefixed("download: ", std::move(cause)));
    };
    if (auto st = remove_stale(part); !st) return failed(std::move(st.error()));
    if (auto st = download_to(url, token, part, options, Create::Fresh); !st) return failed(std::move(st.error()));
    // The data is already synced and closed here, so the final name appears with its full content;
    // rename replaces an existing file.
    if (::rename(part.c_str(), destination.c_str()) != 0) {
        return failed(Error("rename " + part.string() + " " + destination.string() + ": " + errno_text(errno)));
    }
    return {};
}

Result<std::vector<fs::path>> download_all_to(const fs::path& folder, const std::string& token,
                                              const std::vector<DownloadEntry>& entries,
                                              const DownloadOptions& options) {
    std::vector<fs::path> saved;
    std::set<fs::path> chosen;
    for (const auto& entry : entries) {
        auto target = unique_path(folder, safe_filename_or(entry.name, "download"), chosen);
        if (!target) return fail(Error::prefixed(entry.name + ": ", std::move(target.error())));
        // The first failure ends the list; entries saved before it stay on disk, but their paths
        // are not returned.
        if (auto st = download_atomic(entry.url, token, *target, options); !st) {
            return fail(Error::prefixed(entry.name + ": ", std::move(st.error())));
        }
        // Copied before the move below empties *target; the set tells unique_path which paths this
        // call has already used.
        chosen.insert(*target);
        saved.push_back(std::move(*target));
    }
    return saved;
}

}  // namespace tv::host::media_pipeline
