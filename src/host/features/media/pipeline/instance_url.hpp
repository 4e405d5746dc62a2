#pragma once
// The one check that keeps the user's bearer token on its own instance: a
// file the page asks us to download with the token must live there.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::media_pipeline {

// Accepts `url` (white space around it ignored) when its scheme and its host
// with port equal the base URL's, both without regard to letter case; gives
// the trimmed URL, the one to fetch. Errors: "download: instance not
// configured" (base unusable), "download: invalid URL %q" (the url as
// passed), "download: <host> is not on this instance (<base host>)".
Result<std::string> check_instance_url(std::string_view base, std::string_view url);

// White space at both ends removed, Unicode blanks included.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tv::host::media_pipeline
