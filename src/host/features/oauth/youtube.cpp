/*
 * Chooses the client credentials and runs one blocking sign-in per start call, which another
 * thread can end. The mutex is free while a flow runs, so cancel, set_oauth_settings and a newer
 * start can get in.
 */
#include "host/features/oauth/youtube.hpp"

#include <cstdlib>

namespace tv::host::oauth {

ClientCredentials youtube_oauth_client(const ClientCredentials& built_in, const GetEnv& getenv_fn) {
    auto id = getenv_fn("TESSIVANE_YOUTUBE_CLIENT_ID");
    // The pair is taken as a whole: an id from the environment is not combined with the built-in
    // secret.
    if (id && !id->empty()) return {*id, getenv_fn("TESSIVANE_YOUTUBE_CLIENT_SECRET").value_or("")};
    return built_in;
}

nlohmann::json to_json(const YouTubeOAuthResult& r) {
    return {{"accessToken", r.access_token}, {"scope", r.scope}};
}

YouTubeOAuth::YouTubeOAuth(Config config) : config_(std::move(config)) {
    if (!config_.getenv) {
        config_.getenv = [](const char* name) -> std::optional<std::string> {
            if (const char* v = std::getenv(name)) return std::string(v);
            return std::nullopt;
        };
    }
}

Result<YouTubeOAuthResult> YouTubeOAuth::start() {
    const ClientCredentials client = youtube_oauth_client(config_.built_in, config_.getenv);
    if (client.id.empty()) return fail(kNotConfigured);

    auto token = std::make_shared<CancelToken>();
    std::uint64_t flow_id = 0;
    Settings settings;
    {
        std::lock_guard lock(yt_mu_);
        settings = config_.oauth;
        // The older flow is only signalled, not waited for, so both may overlap briefly.
        if (yt_cancel_) yt_cancel_->cancel();
        flow_id = ++yt_flow_id_;
        yt_cancel_ = token;
    }
    auto result = oauth::start(token->view().either(config_.app), client.id, client.secret, {kYouTubeReadOnlyScope},
                               config_.open_browser, settings);
    token->cancel();
    {
        // If flow 2 replaced flow 1, yt_flow_id_ is 2 when flow 1 gets here, so flow 2's token
        // stays in place and can still be cancelled.
        std::lock_guard lock(yt_mu_);
        // A newer flow's cancel slot is left alone.
        if (yt_flow_id_ == flow_id) yt_cancel_.reset();
    }
    if (!result) return fail(result.error());
    return YouTubeOAuthResult{result->access_token, result->scope};
}

void YouTubeOAuth::set_oauth_settings(Settings settings) {
    std::lock_guard lock(yt_mu_);
    config_.oauth = std::move(settings);
}

void YouTubeOAuth::cancel() {
    std::lock_guard lock(yt_mu_);
    if (yt_cancel_) {
        yt_cancel_->cancel();
        yt_cancel_.reset();
    }
}

}  // namespace tv::host::oauth
