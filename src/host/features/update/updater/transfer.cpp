#include "host/features/update/updater/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/http/client.hpp"
#include "host/features/update/updater/errors.hpp"

namespace tv::host::updater {
namespace {

// Room reserved up front for a body of announced length, so a large
// installer is not copied while the buffer grows; a larger announcement is
// not trusted that far.
constexpr std::size_t kMaxReserve = std::size_t{256} << 20;

struct Got {
    long status = 0;
    std::string body;
};

// A GET whose body is read only for a 2xx answer, and only up to `cap` bytes
// when one is given. Transport errors come back as they are; the caller
// wraps them.
Result<Got> get(const CancelView& ctx, const std::string& url, std::chrono::seconds limit,
                std::optional<std::size_t> cap = std::nullopt) {
    http::Request req;
    req.url = url;
    http::Options opt;
    opt.deadline = http::Clock::now() + limit;
    opt.cancel = ctx;
    opt.max_redirects = 10;
    Got got;
    http::Handlers handlers;
    handlers.on_head = [&got](const http::Head& head) -> Result<http::Next> {
        got.status = head.status;
        if (head.status < 200 || head.status > 299) return http::Next::Stop;
        if (auto length = head.headers.get("Content-Length")) {
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
            if (ec == std::errc() && end == length->data() + length->size()) got.body.reserve(std::min(n, kMaxReserve));
        }
        return http::Next::Continue;
    };
    handlers.on_body = [&got, cap](std::string_view chunk) -> Result<http::Next> {
        if (cap && chunk.size() > *cap - got.body.size()) return fail(http::too_large_text(*cap));
        got.body.append(chunk);
        return http::Next::Continue;
    };
    TV_TRY_STATUS(http::send(req, opt, handlers));
    return got;
}

}  // namespace

Result<Manifest> fetch_manifest(const CancelView& ctx, const std::string& url) {
    // A manifest is a few hundred bytes; without a cap a broken or hostile
    // server could fill memory at line speed for the whole deadline.
    auto got = get(ctx, url, kManifestDeadline, http::kJsonReplyCap);
    if (!got) return fail(wrap(kFetchManifest, got.error().text()));
    if (got->status < 200 || got->status > 299) return fail(wrap(kFetchManifest, "status " + std::to_string(got->status)));
    auto manifest = decode_manifest(got->body);
    if (!manifest) return fail(wrap(kParseManifest, manifest.error().text()));
    return manifest;
}

Result<std::string> download_artifact(const CancelView& ctx, const std::string& url) {
    auto got = get(ctx, url, kArtifactDeadline);
    if (!got) return fail(wrap(kDownloadArtifact, got.error().text()));
    if (got->status < 200 || got->status > 299) {
        return fail(wrap(kDownloadArtifact, "status " + std::to_string(got->status)));
    }
    return std::move(got->body);
}

}  // namespace tv::host::updater
