// The build settings YouTubeOAuthClientID and YouTubeOAuthClientSecret, kept
// in this one file so that setting them recompiles nothing else.
#include "host/features/oauth/youtube.hpp"

namespace tv::host::oauth {

ClientCredentials built_in_youtube_client() { return {TV_YOUTUBE_OAUTH_CLIENT_ID, TV_YOUTUBE_OAUTH_CLIENT_SECRET}; }

}  // namespace tv::host::oauth
