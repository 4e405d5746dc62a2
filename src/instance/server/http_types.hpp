#pragma once
// Requests and replies as the routes see them, free of the HTTP toolkit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance/storage/fault.hpp"

namespace tv::instance {

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::string body;
    std::optional<std::string> authorization;  // the Authorization header
    std::string base_url;                      // scheme://host[:port] the client used
    std::string client;                        // the client's address (after a trusted proxy)
    std::vector<std::string> params;           // the {} segments of the matched route
};

// A file sent as the reply body, streamed from disk.
struct FileReply {
    std::filesystem::path path;
    std::int64_t size = 0;
    std::string content_type = "application/octet-stream";
    std::optional<std::string> disposition;  // Content-Disposition value
};

struct HttpReply {
    int status = 200;
    std::string body;  // JSON unless content_type says otherwise
    std::string content_type = "application/json";
    std::optional<FileReply> file;
    std::vector<std::pair<std::string, std::string>> headers;  // more response headers

    static HttpReply json(int status, const nlohmann::json& value) {
        // Never throws: text that is not valid UTF-8 is written with U+FFFD.
        return HttpReply{status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json", std::nullopt, {}};
    }
    static HttpReply empty(int status) { return HttpReply{status, "", "", std::nullopt, {}}; }
    // A refusal the client may retry after `seconds` (429, 503).
    static HttpReply retry_later(int status, const std::string& error, int seconds) {
        HttpReply r = json(status, {{"error", error}});
        r.headers.emplace_back("Retry-After", std::to_string(seconds));
        return r;
    }
};

int http_status(Refusal kind);
HttpReply fault_reply(const Fault& fault);

// Work a route hands off the event loop (slow password hashing): `work`
// runs on another thread and may not touch the store; `finish` runs back on
// the loop with its result.
struct Deferred {
    std::function<void()> work;
    std::function<HttpReply()> finish;
};

using RouteResult = std::variant<HttpReply, Deferred>;

}  // namespace tv::instance
