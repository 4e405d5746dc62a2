#include "common/http/proxy_env.hpp"

#include <cstdlib>

#include "common/http/headers.hpp"

namespace tv::http {

namespace {

std::optional<std::string> non_empty(const GetEnv& env, const char* name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ProxySetting> explicit_proxy_for(std::string_view url, const GetEnv& env) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || !equal_ignoring_case(url.substr(0, colon), "http")) return std::nullopt;
    if (non_empty(env, "http_proxy")) return std::nullopt;  // libcurl uses it
    if (env("REQUEST_METHOD")) return std::nullopt;
    auto upper = non_empty(env, "HTTP_PROXY");
    if (!upper) return std::nullopt;
    ProxySetting s;
    s.proxy = *upper;
    // An explicit proxy must carry the exclusions along explicitly too.
    if (auto np = non_empty(env, "no_proxy")) {
        s.no_proxy = *np;
    } else if (auto np_upper = non_empty(env, "NO_PROXY")) {
        s.no_proxy = *np_upper;
    }
    return s;
}

std::optional<ProxySetting> explicit_proxy_for(std::string_view url) {
    return explicit_proxy_for(url, [](const char* name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name)) return std::string(v);
        return std::nullopt;
    });
}

}  // namespace tv::http
