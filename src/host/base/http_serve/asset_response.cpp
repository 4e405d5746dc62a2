/*
 * Supplies the parts of a response that need code: closing a slice's file, replacing headers, and
 * adding up the body's length over text and file pieces.
 */
#include "host/base/http_serve/asset_response.hpp"

#include <unistd.h>

namespace tv::host::http_serve {

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void AssetResponse::set_header(const std::string& name, std::string value) {
    // Erasing first means repeated names collapse into one header, placed last.
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    headers.emplace_back(name, std::move(value));
}

std::uint64_t AssetResponse::body_length() const {
    std::uint64_t n = 0;
    for (const auto& piece : body) {
        if (const auto* s = std::get_if<std::string>(&piece))
            n += s->size();
        else
            n += std::get<FileSlice>(piece).length;
    }
    return n;
}

AssetResponse text_response(int status, std::string body) {
    AssetResponse r;
    r.status = status;
    // The length is taken before body is moved into the piece list.
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Content-Length", std::to_string(body.size())}};
    r.body.emplace_back(std::move(body));
    return r;
}

}  // namespace tv::host::http_serve
