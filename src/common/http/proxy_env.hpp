#pragma once
// Proxy settings from the environment. libcurl reads the usual variables by
// itself, in both letter cases, with one exception: it never reads the
// upper-case HTTP_PROXY (a CGI program would otherwise take a client's
// "Proxy:" header as its proxy). We are a desktop program, so we honour it
// too, as other clients do; the CGI case is kept out by the same test they
// use (REQUEST_METHOD set means we run under a web server).
//
// Requests to this machine never go through a proxy, whatever no_proxy says:
// a local model server or a local instance is not reachable through one,
// and a bearer token sent there in plain text must not pass a third party.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::http {

// Names and ranges of this machine, in the form no_proxy lists take.
inline constexpr std::string_view kLoopbackHosts[] = {"localhost", "127.0.0.0/8", "::1"};

using GetEnv = std::function<std::optional<std::string>(const char* name)>;
GetEnv process_env();

// The hosts no request may reach through a proxy: this machine, then the
// entries of no_proxy (or NO_PROXY), trimmed. A lone "*" (no proxy for
// anything) stays the only entry.
std::vector<std::string> no_proxy_hosts(const GetEnv& getenv_fn);

struct ProxySetting {
    std::optional<std::string> proxy;  // for CURLOPT_PROXY; none: libcurl's own reading
    std::string no_proxy;              // for CURLOPT_NOPROXY, always set
};

// What to set for a request to `url`.
ProxySetting proxy_setting_for(std::string_view url, const GetEnv& getenv_fn);

}  // namespace tv::http
