#pragma once
// One table of routes: method, path pattern ("{}" matches one segment) and
// handler. The matched pattern is what the request log names, so ids never
// reach the log.
#include <functional>
#include <string>
#include <vector>

#include "instance/server/http_types.hpp"

namespace tv::instance {

using Handler = std::function<RouteResult(HttpRequest&)>;

class Router {
public:
    void add(std::string method, std::string pattern, Handler handler);

    struct Match {
        const Handler* handler = nullptr;  // null: no route
        std::string pattern;               // the pattern, or the path class for the log
        bool path_known = false;           // some route has this path (405 rather than 404)
    };
    Match match(const std::string& method, const std::string& path, std::vector<std::string>& params) const;

private:
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

std::vector<std::string> split_path(const std::string& path);

}  // namespace tv::instance
