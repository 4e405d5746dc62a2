#pragma once
// The encrypted file's way to the instance: one multipart/form-data POST to
// <base>/api/media/ whose only part, "file", streams the file from disk.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/cancel.hpp"
#include "common/error.hpp"

namespace tv::host::media_pipeline {

// What the instance answers (unknown keys ignored; only `id` and
// `signed_url` are used).
struct UploadResponse {
    std::string id;
    std::int64_t byte_size = 0;
    std::string mime_type;
    std::string signed_url;
    std::string internal_url;
};

// Decodes an upload answer; fails with "parse upload response: %w".
Result<UploadResponse> parse_upload_response(std::string_view body);

// Uploads `path` (part "file", its file name, application/octet-stream, sent
// chunked without a length) with "Authorization: Bearer <token>" when the
// token is not empty. No time limit; `cancel` ends it. A status outside
// 200-299 gives "POST <base>/api/media/: status <n>: <body>".
Result<UploadResponse> upload_media_file(const CancelView& cancel, const std::string& base, const std::string& token,
                                         const std::filesystem::path& path);

}  // namespace tv::host::media_pipeline
