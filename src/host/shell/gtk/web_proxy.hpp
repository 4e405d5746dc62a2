#pragma once
// The web view's proxy settings. The page's own requests (fetch, WebSocket)
// go through WebKit's network stack, not the host's HTTP client; when the
// environment names proxies, the web view takes the same ones with the same
// exclusions, so that it too never sends a request for this machine (a
// local instance, with the user's token) through a proxy.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "common/http/proxy_env.hpp"

namespace tv::host::shell {

struct WebProxy {
    std::optional<std::string> default_uri;                    // all_proxy
    std::vector<std::pair<std::string, std::string>> by_scheme;  // "http", "https" and their proxy
    std::vector<std::string> ignore_hosts;                     // this machine, then no_proxy
};

// None when the environment names no proxy: the system's settings stay.
std::optional<WebProxy> web_proxy_from_env(const http::GetEnv& getenv_fn);

// Gives `manager` the environment's proxies, if it names any.
void apply_env_proxy(WebKitWebsiteDataManager* manager);

}  // namespace tv::host::shell
