/*
 * Runs a URL through libcurl's URL parser and copies the parsed parts into strings the caller
 * owns. The curl handle lives only for one call of parse_url.
 */
#include "common/http/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tv::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which) {
    char* out = nullptr;
    // A part the URL lacks gives an empty string, not an error.
    if (curl_url_get(u, which, &out, 0) != CURLUE_OK || out == nullptr) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return fail("out of memory");
    const std::string copy(text);
    if (copy.find('\0') != std::string::npos) return fail("Malformed input to a URL function");
    const CURLUcode rc =
        curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    Url out;
    out.scheme = part(u.get(), CURLUPART_SCHEME);
    out.host = part(u.get(), CURLUPART_HOST);
    out.port = part(u.get(), CURLUPART_PORT);
    out.text = part(u.get(), CURLUPART_URL);
    return out;
}

}  // namespace tv::http
