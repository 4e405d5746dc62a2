#pragma once
// Serving one file from disk the way browsers expect of a media source:
// byte ranges (one or several), conditional requests on the modification
// time, HEAD, and a content type by extension or by the first bytes.
#include <filesystem>
#include <string>

#include "host/base/http_serve/asset_response.hpp"

namespace tv::host::http_serve {

// Whether a file may be served as whatever type it has, or only as a type
// that never runs as a document (see inert_type).
enum class FileTypes { AsTheyAre, Inert };

// `boundary` separates the parts of a multipart answer; the caller picks it
// (random in the product, fixed in tests). A missing file gives 404.
AssetResponse serve_static_file(const AssetRequest& req, const std::filesystem::path& path,
                                const std::string& boundary, FileTypes types = FileTypes::AsTheyAre);

}  // namespace tv::host::http_serve
