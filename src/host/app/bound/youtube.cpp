// The YouTube sign-in for the page's import.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/oauth/youtube.hpp"

namespace tv::host::features {

std::vector<BoundMethod> youtube_methods() {
    return {
        bound("YouTubeOAuthStart", &App::youtube, &oauth::YouTubeOAuth::start),
        bound("YouTubeOAuthCancel", &App::youtube, &oauth::YouTubeOAuth::cancel),
    };
}

}  // namespace tv::host::features
