/*
 * Reads the proxy variables into a WebProxy and passes them to WebKit as custom settings.
 * web_proxy_from_env only gathers values through the getter it is given; apply_env_proxy runs it
 * on the process environment and leaves the manager untouched when it yields nothing.
 */
#include "host/shell/gtk/web_proxy.hpp"

#include <initializer_list>

namespace tv::host::shell {
namespace {

std::optional<std::string> first_set(const http::GetEnv& env, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // An empty value counts as unset: with https_proxy empty and HTTPS_PROXY set to "p:81",
        // "p:81" is returned.
        if (auto v = env(name); v && !v->empty()) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<WebProxy> web_proxy_from_env(const http::GetEnv& env) {
    WebProxy out;
    out.default_uri = first_set(env, {"all_proxy", "ALL_PROXY"});
    // The upper-case HTTP_PROXY is kept out under a web server, as for the
    // host's own requests.
    auto plain = env("REQUEST_METHOD") ? first_set(env, {"http_proxy"}) : first_set(env, {"http_proxy", "HTTP_PROXY"});
    if (plain) out.by_scheme.emplace_back("http", *plain);
    if (auto https = first_set(env, {"https_proxy", "HTTPS_PROXY"})) out.by_scheme.emplace_back("https", *https);
    // An exclusion list alone does not make a proxy setup.
    if (!out.default_uri && out.by_scheme.empty()) return std::nullopt;
    out.ignore_hosts = http::no_proxy_hosts(env);
    return out;
}

void apply_env_proxy(WebKitWebsiteDataManager* manager) {
    const auto proxy = web_proxy_from_env(http::process_env());
    if (!proxy) return;
    std::vector<const char*> ignore;
    // The pointers borrow from proxy, so it must stay alive until the settings are built.
    for (const auto& host : proxy->ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy->default_uri ? proxy->default_uri->c_str() : nullptr, ignore.data());
    for (const auto& [scheme, uri] : proxy->by_scheme) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    }
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

}  // namespace tv::host::shell
