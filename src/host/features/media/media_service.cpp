/*
 * Holds the media feature's shared state and the helpers its other methods start from. Until
 * prepare has succeeded registry() is null, and FetchAndDecryptMedia and encrypt_and_upload fail
 * with kNoTempDir. Both then rely on base_url and auth_token to reach the instance.
 */
#include "host/features/media/media_service.hpp"

#include "common/http/client.hpp"
#include "host/features/media/temp_dir.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "host/base/secrets/store.hpp"

namespace tv::host::media {

Status MediaService::prepare() {
    TV_TRY(folder, temp_dir());
    sweep_stale(*folder);
    dir_.store(std::make_shared<const std::filesystem::path>(*folder), std::memory_order_release);
    // Stored last: with release here and acquire in registry(), a thread that sees the registry
    // also sees dir_ set and the sweep done.
    registry_.store(std::make_shared<Registry>(*folder), std::memory_order_release);
    return {};
}

void MediaService::purge() {
    if (auto reg = registry()) reg->purge_all();
}

Result<std::string> MediaService::base_url() const {
    TV_TRY(base, instance_.media_base());
    std::string out = std::move(*base);
    if (out.ends_with('/')) out.pop_back();
    return out;
}

media_pipeline::DownloadOptions MediaService::download_options() const {
    media_pipeline::DownloadOptions o;
    o.idle = idle_.load();
    o.cancel = CancelView::of(agent_.context());
    return o;
}

Result<Shell*> MediaService::dialog_shell(std::string_view prefix) const {
    Shell* sh = shell_.get();
    if (sh == nullptr) return fail(std::string(prefix) + "the window is not ready");
    return sh;
}

Result<std::string> auth_token() {
    auto token = secrets::get("auth_token");
    if (token) return std::move(*token);
    // Having no token is not a failure: download_to leaves out the Authorization header for an
    // empty one.
    if (token.error().is(secrets::kNotFound)) return std::string();
    return fail(Error::prefixed("media: read auth token: ", std::move(token.error())));
}

}  // namespace tv::host::media
