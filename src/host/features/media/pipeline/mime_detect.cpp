/*
 * Names a file's type from its extension and reads the start of its content only when the
 * extension is unknown.
 */
#include "host/features/media/pipeline/mime_detect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.hpp"
#include "host/base/http_serve/mime_type.hpp"

namespace tv::host::media_pipeline {

Result<std::string> detect_mime(const std::filesystem::path& path) {
    std::string by_extension = http_serve::mime_by_extension(path.filename().string());
    // A known extension settles it without opening the file, so even a missing file gets a type.
    if (!by_extension.empty()) {
        if (const auto semi = by_extension.find(';'); semi != std::string::npos) by_extension.resize(semi);
        return by_extension;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("open " + path.string() + ": " + errno_text(errno));
    char head[512];
    ssize_t n;
    do {
        n = ::read(fd.get(), head, sizeof head);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail("read " + path.string() + ": " + errno_text(errno));
    // An empty file reads 0 bytes and is sniffed as an empty view.
    return http_serve::sniff_mime(std::string_view(head, static_cast<std::size_t>(n)));
}

}  // namespace tv::host::media_pipeline
