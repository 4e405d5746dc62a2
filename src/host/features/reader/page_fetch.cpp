/*
 * Turns a URL text into one HTTP request and the response into a PageFetch record.
 * PageReader::fetch screens the text through request_url, then hands http::send two callbacks that
 * share its local state: the head callback keeps the response head and decides whether the body is
 * wanted, the body callback gathers it up to the cap. Once the send returns, the record is filled
 * from that state, and only a 2xx HTML body goes on to charset sniffing and decoding.
 */
#include "host/features/reader/page_fetch.hpp"

#include "common/http/client.hpp"
#include "common/http/media_type.hpp"
#include "common/http/url.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/text/decode.hpp"
#include "common/text/html_sniff.hpp"

namespace tv::host::reader {

namespace {

constexpr const char* kInvalidUrl = "FetchPage: invalid URL";
constexpr const char* kOnlyHttp = "FetchPage: only http and https URLs can be read";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The URL to request, or why there is none. A text without a scheme (a bare
// domain, a relative path) is read as a URL without one, like one with
// another scheme or without a host: not something this reads.
Result<http::Url> request_url(std::string_view text) {
    for (char c : text) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and count as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail(kInvalidUrl);
    }
    if (text.starts_with(":")) return fail(kInvalidUrl);
    const auto colon = text.find(':');
    std::string scheme;
    // Without a colon, or when the text does not start with a letter, scheme stays empty and the
    // http/https test below turns the text away.
    if (colon != std::string_view::npos && colon > 0 && is_alpha(text[0])) {
        scheme = std::string(text.substr(0, colon));
        for (char& c : scheme) c = lower(c);
        for (char c : scheme) {
            if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return fail(kOnlyHttp);
        }
    }
    if (scheme != "http" && scheme != "https") return fail(kOnlyHttp);
    // The scheme is not empty here, so a colon was found and colon + 1 is a valid position.
    const std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return fail(kOnlyHttp);
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return fail(kOnlyHttp);
    auto url = http::parse_url(text);
    if (!url) return fail(kInvalidUrl);
    if (url->host.empty()) return fail(kOnlyHttp);
    return url;
}

}  // namespace

nlohmann::json to_json(const PageFetch& p) {
    return {{"url", p.url},   {"status", p.status},     {"contentType", p.content_type},
            {"html", p.html}, {"truncated", p.truncated}, {"frameable", p.frameable}};
}

std::string user_agent(std::string_view version) {
    return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
           "Safari/537.36 TessivaneDesktop/" +
           std::string(version);
}

bool is_html_media_type(std::string_view content_type) {
    const auto mt = http::parse_media_type(content_type);
    if (!mt) return false;
    // The comparisons are exact, so they count on essence() giving the type in lower case and
    // without its parameters.
    const std::string essence = mt->essence();
    return essence == "text/html" || essence == "application/xhtml+xml";
}

PageReader::PageReader(ReaderSettings settings) : settings_(std::move(settings)) {
    // The member is tested, not the parameter, which the initializer has already moved from.
    if (!settings_.log) settings_.log = [](std::string_view line) { log_line(line); };
}

Result<PageFetch> PageReader::fetch(const std::string& raw_url) const {
    TV_TRY(url, request_url(trim_space(raw_url)));
    const std::string host = url->authority();

    http::Request req;
    req.url = url->text;
    req.headers.add("User-Agent", user_agent(settings_.version));
    req.headers.add("Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");
    req.headers.add("Accept-Language", "en-US,en;q=0.8");
    http::Options opts;
    // One absolute point in time, set before sending: time spent on redirects is no longer there
    // for the body.
    opts.deadline = http::Clock::now() + settings_.timeout;
    opts.max_redirects = settings_.max_redirects;
    opts.decompress = true;

    std::optional<http::Head> head;
    bool wanted = false;  // a 2xx HTML document, whose body is read
    std::string body;
    http::Handlers handlers;
    handlers.on_head = [&](const http::Head& h) -> Result<http::Next> {
        // Copied out because the record is built from the head after send has returned.
        head = h;
        const auto type = h.headers.get("Content-Type");
        wanted = h.status >= 200 && h.status <= 299 && type && is_html_media_type(*type);
        return wanted ? http::Next::Continue : http::Next::Stop;
    };
    // The body never holds more than max_body + 1 bytes, so the subtraction below cannot wrap.
    // With a cap of 10 and 8 bytes held, a chunk of 5 adds only 3; the body is then 11 long and
    // the read stops.
    handlers.on_body = [&](std::string_view chunk) -> Result<http::Next> {
        // Read one byte past the cap, to know whether there was more.
        body.append(chunk.substr(0, settings_.max_body + 1 - body.size()));
        return body.size() > settings_.max_body ? http::Next::Stop : http::Next::Continue;
    };
    auto sent = http::send(req, opts, handlers);
    // A failed send is an error only if no head came. Later failures go on to the record, and the
    // code below relies on head being set.
    if (!sent && !head) return fail(Error::prefixed("FetchPage: ", sent.error()));

    PageFetch out;
    out.url = head->redirects == 0 ? url->text : head->url;
    out.status = head->status;
    out.content_type = std::string(head->headers.get("Content-Type").value_or(""));
    const std::string line = "FetchPage: " + host + " -> " + std::to_string(out.status);
    if (!wanted) {
        settings_.log(line);
        return out;
    }
    out.frameable = framing_allowed(head->headers);
    // A body that broke off is dropped, not shown in part: html stays empty, while status, type
    // and frameable are kept.
    if (!sent) {
        settings_.log(line + " (body read failed)");
        return out;
    }
    // The body is at most one byte over, so the resize drops just that byte; a body of exactly
    // max_body is not marked as truncated.
    if (body.size() > settings_.max_body) {
        out.truncated = true;
        body.resize(settings_.max_body);  // may cut a character in two; its decoder marks that
    }
    if (body.empty()) {
        // Nothing to find an encoding in: the bytes as they are (none).
        settings_.log(line + " (charset fallback)");
        return out;
    }
    const auto media_type = http::parse_media_type(out.content_type);
    const std::string charset = media_type ? media_type->param("charset").value_or("") : "";
    const text::Sniffed sniffed = text::sniff_html_encoding(body, charset);
    out.html = text::decode(body, sniffed.encoding).text;
    settings_.log(line);
    return out;
}

}  // namespace tv::host::reader
