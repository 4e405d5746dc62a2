#pragma once
// Proxy settings from the environment. libcurl reads the usual variables by
// itself, in both letter cases, with one exception: it never reads the
// upper-case HTTP_PROXY (a CGI program would otherwise take a client's
// "Proxy:" header as its proxy). We are a desktop program, so we honour it
// too, as other clients do; the CGI case is kept out by the same test they
// use (REQUEST_METHOD set means we run under a web server).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv::http {

struct ProxySetting {
    std::string proxy;     // for CURLOPT_PROXY
    std::string no_proxy;  // for CURLOPT_NOPROXY ("" = none)
};

using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// What to set explicitly for a request to `url`, or nothing when libcurl's
// own reading of the environment already gives the right proxy.
std::optional<ProxySetting> explicit_proxy_for(std::string_view url, const GetEnv& getenv_fn);
std::optional<ProxySetting> explicit_proxy_for(std::string_view url);

}  // namespace tv::http
