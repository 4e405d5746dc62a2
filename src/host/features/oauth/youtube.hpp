#pragma once
// The YouTube sign-in the page asks for: client credentials, the read-only
// YouTube scope, the browser, and one flow at a time. Starting a flow cancels
// the one before it; cancelling ends the current one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "host/features/oauth/google_oauth.hpp"

namespace tv::host::oauth {

inline constexpr const char* kYouTubeReadOnlyScope = "https://www.googleapis.com/auth/youtube.readonly";
inline constexpr const char* kNotConfigured = "YouTube import is not configured in this build of the desktop app";

struct ClientCredentials {
    std::string id;
    std::string secret;
};

// The build's own credentials (build settings YouTubeOAuthClientID and
// YouTubeOAuthClientSecret; empty in an ordinary build).
ClientCredentials built_in_youtube_client();

using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// TESSIVANE_YOUTUBE_CLIENT_ID and TESSIVANE_YOUTUBE_CLIENT_SECRET when the id
// variable is set and not empty (the secret then empty if unset), else the
// built-in pair.
ClientCredentials youtube_oauth_client(const ClientCredentials& built_in, const GetEnv& getenv_fn);

// What the page receives.
struct YouTubeOAuthResult {
    std::string access_token;
    std::string scope;
};
nlohmann::json to_json(const YouTubeOAuthResult& r);

class YouTubeOAuth {
public:
    struct Config {
        Settings oauth;
        ClientCredentials built_in = built_in_youtube_client();
        GetEnv getenv;         // empty: the process environment
        OpenUrl open_browser;  // asks the shell to open the URL
        CancelView app;        // the application's context (ended at shut-down)
    };
    explicit YouTubeOAuth(Config config);

    // YouTubeOAuthStart: blocks until the flow ends.
    Result<YouTubeOAuthResult> start();
    // YouTubeOAuthCancel: ends the current flow, if any.
    void cancel();
    // The endpoints and periods of later flows (tests use their own).
    void set_oauth_settings(Settings settings);

private:
    Config config_;
    std::mutex yt_mu_;  // guards config_.oauth and the two fields below; taken briefly, never while waiting
    std::shared_ptr<CancelToken> yt_cancel_;  // the current flow's, or none
    std::uint64_t yt_flow_id_ = 0;            // flows started
};

}  // namespace tv::host::oauth
