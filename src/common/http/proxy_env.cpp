/*
 * Works out the proxy settings for one URL from an environment lookup passed in as a function, so
 * the logic never calls getenv directly. The proxy is set only in the one case libcurl does not
 * cover, while the bypass list is always filled.
 */
#include "common/http/proxy_env.hpp"

#include <cstdlib>

#include "common/http/headers.hpp"

namespace tv::http {

namespace {

// A variable set to the empty string counts as unset, which lets an empty no_proxy fall through to
// NO_PROXY.
std::optional<std::string> non_empty(const GetEnv& env, const char* name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The upper-case HTTP_PROXY for a plain-http URL, where libcurl leaves it.
std::optional<std::string> upper_case_http_proxy(std::string_view url, const GetEnv& env) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || !equal_ignoring_case(url.substr(0, colon), "http")) return std::nullopt;
    if (non_empty(env, "http_proxy")) return std::nullopt;  // libcurl uses it
    // Asks env directly instead of non_empty, so REQUEST_METHOD counts even when it is set but
    // empty.
    if (env("REQUEST_METHOD")) return std::nullopt;
    return non_empty(env, "HTTP_PROXY");
}

}  // namespace

GetEnv process_env() {
    return [](const char* name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name)) return std::string(v);
        return std::nullopt;
    };
}

std::vector<std::string> no_proxy_hosts(const GetEnv& env) {
    auto user = non_empty(env, "no_proxy");
    if (!user) user = non_empty(env, "NO_PROXY");
    if (user && trim(*user) == "*") return {"*"};
    // This machine's names go in first, so a user's list can add to them but not remove them.
    std::vector<std::string> hosts(std::begin(kLoopbackHosts), std::end(kLoopbackHosts));
    std::string_view rest = user ? std::string_view(*user) : std::string_view();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto entry = trim(rest.substr(0, comma));
        if (!entry.empty()) hosts.emplace_back(entry);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return hosts;
}

ProxySetting proxy_setting_for(std::string_view url, const GetEnv& env) {
    ProxySetting s;
    s.proxy = upper_case_http_proxy(url, env);
    for (const auto& host : no_proxy_hosts(env)) s.no_proxy += (s.no_proxy.empty() ? "" : ",") + host;
    return s;
}

}  // namespace tv::http
