/*
 * Turns a request and a path into a complete response: 404, 304, 416, 200 or 206. The file is
 * opened first, and its size and time are taken from the open descriptor; the modification time
 * may then end the request early with 304. Otherwise the Range header, if If-Range lets it count,
 * picks between the whole file, one slice and a multipart body. File content goes into the body as
 * slices that share one handle, and HEAD gets the 200 or 206 headers without them.
 */
#include "host/base/http_serve/static_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/base/http_serve/byte_ranges.hpp"
#include "host/base/http_serve/http_date.hpp"
#include "host/base/http_serve/mime_type.hpp"

namespace tv::host::http_serve {
namespace {

constexpr const char* kNotFound = "404 page not found";

// The last position is inclusive: start 0 and length 500 of a 1000-byte file give "bytes
// 0-499/1000". The length must be at least 1, which holds because select_ranges drops empty
// ranges.
std::string content_range(const ByteRange& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

std::string content_type(const std::filesystem::path& path, int fd) {
    auto by_ext = mime_by_extension(path.filename().string());
    if (!by_ext.empty()) return by_ext;
    char head[512];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    // An empty file or a failed read passes an empty view, which sniff_mime reports as UTF-8 plain
    // text.
    return sniff_mime(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// Whole seconds only: HTTP dates carry no fraction, so a file touched within
// the same second as the client's copy still counts as unchanged.
bool not_modified(const AssetRequest& req, std::time_t mtime) {
    if (req.method != "GET" && req.method != "HEAD") return false;
    auto since = parse_http_date(req.header("if-modified-since"));
    return since && mtime <= *since;
}

// An If-Range naming another modification time means the client's partial
// copy is stale: it gets the whole file instead of the ranges.
bool range_still_valid(const AssetRequest& req, std::time_t mtime) {
    auto if_range = req.header("if-range");
    if (if_range.empty()) return true;
    // The time must match exactly, unlike the "not newer" test above. An entity tag does not parse
    // as a date, so it too leads to the whole file.
    auto when = parse_http_date(if_range);
    return when && *when == mtime;
}

}  // namespace

AssetResponse serve_static_file(const AssetRequest& req, const std::filesystem::path& path,
                                const std::string& boundary, FileTypes types) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text_response(404, kNotFound);
    auto file = std::make_shared<const FileHandle>(fd);
    struct stat st{};
    // open also succeeds on a directory, so the file type has to be checked here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return text_response(404, kNotFound);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::time_t mtime = st.st_mtim.tv_sec;

    AssetResponse r;
    r.headers.emplace_back("Last-Modified", format_http_date(mtime));
    // Tested before the content type is worked out, since that may read from the file.
    if (not_modified(req, mtime)) {
        r.status = 304;
        return r;
    }
    const auto type = types == FileTypes::Inert ? inert_type(content_type(path, fd)) : content_type(path, fd);
    r.headers.emplace_back("Accept-Ranges", "bytes");

    auto selection = range_still_valid(req, mtime) && (req.method == "GET" || req.method == "HEAD")
                         ? select_ranges(req.header("range"), size)
                         : RangeSelection{};
    const bool head_only = req.method == "HEAD";
    switch (selection.outcome) {
        case RangeOutcome::Unsatisfiable: {
            // A fresh response, so the headers gathered in r are not sent with the 416.
            auto e = text_response(416, "416 requested range not satisfiable");
            e.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return e;
        }
        case RangeOutcome::Whole:
            r.status = 200;
            r.headers.emplace_back("Content-Type", type);
            r.headers.emplace_back("Content-Length", std::to_string(size));
            if (!head_only && size > 0) r.body.emplace_back(FileSlice{file, 0, size});
            return r;
        case RangeOutcome::Partial:
            break;
    }
    r.status = 206;
    if (selection.ranges.size() == 1) {
        const auto& one = selection.ranges.front();
        r.headers.emplace_back("Content-Type", type);
        r.headers.emplace_back("Content-Range", content_range(one, size));
        r.headers.emplace_back("Content-Length", std::to_string(one.length));
        if (!head_only) r.body.emplace_back(FileSlice{file, one.start, one.length});
        return r;
    }
    std::vector<BodyPiece> parts;
    for (std::size_t i = 0; i < selection.ranges.size(); ++i) {
        const auto& range = selection.ranges[i];
        // The line break before each later delimiter ends the preceding part's data; the first
        // delimiter has none to end.
        parts.emplace_back((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: " + content_range(range, size) + "\r\n\r\n");
        parts.emplace_back(FileSlice{file, range.start, range.length});
    }
    parts.emplace_back("\r\n--" + boundary + "--\r\n");
    // Only a holder that lets body_length() add up the parts, so HEAD reports the same
    // Content-Length as GET.
    AssetResponse sized;
    sized.body = std::move(parts);
    r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
    r.headers.emplace_back("Content-Length", std::to_string(sized.body_length()));
    if (!head_only) r.body = std::move(sized.body);
    return r;
}

}  // namespace tv::host::http_serve
