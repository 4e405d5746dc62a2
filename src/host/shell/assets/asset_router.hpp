#pragma once
// Everything the web view asks of the host's own scheme: files of the page
// tree first, then the asset handler behind them (the media route and the
// page fallback that lets a reload on one of the page's own routes work).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "host/base/http_serve/asset_response.hpp"
#include "host/shell/assets/page_tree.hpp"

namespace tv::host::shell {

using http_serve::AssetRequest;
using http_serve::AssetResponse;

inline constexpr std::string_view kMediaPrefix = "/desktop-media/";

class AssetRouter {
public:
    // The file a media token names; nullopt when unknown (or while there is
    // no media registry). Called from any thread.
    using MediaLookup = std::function<std::optional<std::filesystem::path>(const std::string& token)>;
    using BoundaryMaker = std::function<std::string()>;

    AssetRouter(const PageTree& tree, MediaLookup media, BoundaryMaker boundary);

    // Safe to call from several threads at once.
    AssetResponse route(const AssetRequest& req) const;

    // The parts, for tests and for callers that already know the route.
    std::optional<AssetResponse> from_tree(const AssetRequest& req) const;
    AssetResponse asset_handler(const AssetRequest& req) const;
    AssetResponse media_handler(const AssetRequest& req) const;
    AssetResponse spa_fallback(const AssetRequest& req) const;

private:
    const Result<std::string>& cached_index() const;

    const PageTree& tree_;
    MediaLookup media_;
    BoundaryMaker boundary_;
    // The index document is read once per process; concurrent first
    // requests wait for the one read and all see its outcome.
    mutable std::once_flag index_once_;
    mutable std::optional<Result<std::string>> index_;
};

// Percent-decoding of a URL path; nullopt for a malformed escape.
std::optional<std::string> decode_path(std::string_view path);

}  // namespace tv::host::shell
