/*
 * Finds the handler for a request by comparing path segments with the table built by add(). Routes
 * are tried in the order they were added, so the first one whose path and method both fit wins.
 */
#include "instance/server/router.hpp"

namespace tv::instance {

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t end = path.find('/', i);
        // Empty segments are dropped, so //a/b/ gives a and b. When no slash follows, end is npos
        // and substr() takes the rest.
        if (i < path.size()) out.push_back(path.substr(i, end - i));
        i = end == std::string::npos ? path.size() : end;
    }
    return out;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
    auto segments = split_path(pattern);
    routes_.push_back(Route{std::move(method), std::move(pattern), std::move(segments), std::move(handler)});
}

Router::Match Router::match(const std::string& method, const std::string& path,
                            std::vector<std::string>& params) const {
    Match out;
    out.pattern = "(unknown)";
    const auto segments = split_path(path);
    for (const auto& r : routes_) {
        if (r.segments.size() != segments.size()) continue;
        std::vector<std::string> found;
        bool ok = true;
        for (std::size_t i = 0; ok && i < segments.size(); ++i) {
            if (r.segments[i] == "{}") {
                found.push_back(segments[i]);
            } else if (r.segments[i] != segments[i]) {
                ok = false;
            }
        }
        if (!ok) continue;
        // Remembered while the search goes on, since a later route may have the same path with the
        // right method.
        out.path_known = true;
        out.pattern = r.pattern;
        if (r.method == method) {
            out.handler = &r.handler;
            params = std::move(found);
            return out;
        }
    }
    return out;
}

}  // namespace tv::instance
