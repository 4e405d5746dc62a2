#include "host/shell/assets/asset_router.hpp"

#include "host/base/http_serve/mime_type.hpp"
#include "host/base/http_serve/static_file.hpp"

namespace tv::host::shell {
namespace {

using http_serve::text_response;

constexpr const char* kNotFound = "404 page not found";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tree path a request names: "" for the root, "dir/" for a folder
// (which then means its index.html), nullopt for a path that cannot name a
// file of the tree (bad escape, "." or ".." segment, embedded NUL).
std::optional<std::string> tree_path(std::string_view raw) {
    auto decoded = decode_path(raw);
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    std::string rel = decoded->substr(1);
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= rel.size()) {
        auto end = rel.find('/', start);
        auto seg = std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (seg == "." || seg == "..") return std::nullopt;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rel;
}

void set_media_headers(AssetResponse& r) {
    r.set_header("Content-Security-Policy", "sandbox");
    r.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

std::optional<std::string> decode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

AssetRouter::AssetRouter(const PageTree& tree, MediaLookup media, BoundaryMaker boundary)
    : tree_(tree), media_(std::move(media)), boundary_(std::move(boundary)) {}

AssetResponse AssetRouter::route(const AssetRequest& req) const {
    if (auto served = from_tree(req)) return std::move(*served);
    return asset_handler(req);
}

std::optional<AssetResponse> AssetRouter::from_tree(const AssetRequest& req) const {
    if (req.method != "GET") return std::nullopt;
    auto rel = tree_path(req.path);
    if (!rel) return std::nullopt;
    std::string file = *rel;
    if (file.empty() || file.back() == '/') file += "index.html";
    auto bytes = tree_.file(file);
    if (!bytes) return std::nullopt;
    AssetResponse r;
    auto type = http_serve::mime_by_extension(file);
    r.headers = {{"Content-Type", type.empty() ? http_serve::sniff_mime(*bytes) : type},
                 {"Content-Length", std::to_string(bytes->size())}};
    r.body.emplace_back(std::move(*bytes));
    return r;
}

AssetResponse AssetRouter::asset_handler(const AssetRequest& req) const {
    if (req.path.starts_with(kMediaPrefix)) return media_handler(req);
    return spa_fallback(req);
}

AssetResponse AssetRouter::media_handler(const AssetRequest& req) const {
    std::string token = req.path.substr(kMediaPrefix.size());
    auto path = media_ && !token.empty() ? media_(token) : std::nullopt;
    if (!path) {
        auto missing = text_response(404, kNotFound);
        set_media_headers(missing);
        return missing;
    }
    // A received file's name and bytes, and so its type, are the sender's
    // choice, and this is the page's own origin: nothing served here may run
    // script. Markup and script go out as plain text, nosniff keeps the web
    // view from guessing otherwise, and the sandbox gives any document from
    // here (an SVG opened in a frame) a unique origin and no script. Images,
    // audio and video keep their types, so previews and players still work.
    auto r = http_serve::serve_static_file(req, *path, boundary_(), http_serve::FileTypes::Inert);
    set_media_headers(r);
    return r;
}

const Result<std::string>& AssetRouter::cached_index() const {
    std::call_once(index_once_, [this] { index_.emplace(tree_.index()); });
    return *index_;
}

AssetResponse AssetRouter::spa_fallback(const AssetRequest& req) const {
    auto last_slash = req.path.rfind('/');
    auto last = last_slash == std::string::npos ? std::string_view(req.path)
                                                : std::string_view(req.path).substr(last_slash + 1);
    if (req.method != "GET" || last.find('.') != std::string_view::npos) return text_response(404, kNotFound);
    const auto& index = cached_index();
    if (!index) return text_response(500, index.error().text());
    AssetResponse r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", std::to_string(index->size())}};
    r.body.emplace_back(*index);
    return r;
}

}  // namespace tv::host::shell
