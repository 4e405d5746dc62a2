#pragma once
// The page's reader view reads web pages through the host (a page script may
// not read other origins): one GET with a browser's request headers, the body
// capped at 3 MiB, the text decoded to UTF-8 by the HTML encoding rules, and
// whether the site lets itself be shown in a frame.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/http/headers.hpp"

namespace tv::host::reader {

using namespace std::chrono_literals;

struct PageFetch {
    std::string url;           // final URL, after redirects
    long status = 0;
    std::string content_type;  // as sent, "" when none
    std::string html;          // UTF-8; "" unless a 2xx HTML document was read
    bool truncated = false;    // longer than the cap and cut
    bool frameable = false;    // no header forbids framing (false unless 2xx HTML)
};
nlohmann::json to_json(const PageFetch& p);

struct ReaderSettings {
    std::string version;  // the running version, for the User-Agent
    std::chrono::milliseconds timeout = 20s;  // the whole request, body included
    std::size_t max_body = 3u << 20;          // 3 MiB
    int max_redirects = 10;
    std::function<void(std::string_view)> log;  // empty: the host's log
};

// The User-Agent: a desktop Chrome on Linux, then "TessivaneDesktop/" and the version.
std::string user_agent(std::string_view version);

class PageReader {
public:
    explicit PageReader(ReaderSettings settings);
    // FetchPage. Errors only before a response arrived ("FetchPage: invalid
    // URL", "FetchPage: only http and https URLs can be read", "FetchPage: %w");
    // after that, every outcome is a record.
    Result<PageFetch> fetch(const std::string& url) const;

private:
    ReaderSettings settings_;
};

// Whether a Content-Type value names an HTML document (text/html or
// application/xhtml+xml, any case); a value that does not parse does not.
bool is_html_media_type(std::string_view content_type);

// Whether the response's headers let the page be framed: not with any
// X-Frame-Options value, nor with a frame-ancestors directive in any
// Content-Security-Policy (Report-Only policies do not count).
bool framing_allowed(const http::Headers& headers);

}  // namespace tv::host::reader
