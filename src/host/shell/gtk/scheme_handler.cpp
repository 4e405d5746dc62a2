#include "host/shell/gtk/scheme_handler.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <cstring>

#include "host/base/http_serve/body_writer.hpp"
#include "host/shell/gtk/g_ref.hpp"

namespace tv::host::shell {
namespace {

std::string request_path(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string p = path && *path ? path : "/";
    // WebKit hands over the path with the query cut off already in most
    // versions; cut it here too so routing never sees one.
    if (auto q = p.find_first_of("?#"); q != std::string::npos) p.erase(q);
    return p;
}

AssetRequest to_asset_request(WebKitURISchemeRequest* request) {
    AssetRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.path = request_path(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            std::string lower(name);
            for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
            req.headers[lower] = value;
        }
    }
    return req;
}

using http_serve::BodyPiece;

bool all_in_memory(const AssetResponse& r) {
    for (const auto& piece : r.body)
        if (!std::holds_alternative<std::string>(piece)) return false;
    return true;
}

// A file-backed body is written into one end of a socket pair by a thread
// of its own while WebKit reads the other end; when WebKit drops the
// stream early the writer's next send fails and the thread ends. A body
// cut short (a file that shrank) makes WebKit's read fail, and so the load.
GRef<GInputStream> body_stream(AssetResponse& r) {
    if (all_in_memory(r)) {
        std::string joined;
        for (auto& piece : r.body) joined += std::get<std::string>(piece);
        GRef<GBytes, g_bytes_unref> bytes(g_bytes_new(joined.data(), joined.size()));
        return GRef<GInputStream>(g_memory_input_stream_new_from_bytes(bytes.get()));
    }
    auto reader = http_serve::stream_body(std::move(r.body));
    if (!reader) return {};
    return GRef<GInputStream>(g_unix_input_stream_new(reader.release(), TRUE));
}

void finish(WebKitURISchemeRequest* request, AssetResponse r) {
    const auto length = r.body_length();
    auto stream = body_stream(r);
    if (!stream) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot stream the response");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    GRef<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    WebKitURISchemeResponse* response = owned.get();
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* router = static_cast<const AssetRouter*>(data);
    finish(request, router->route(to_asset_request(request)));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetRouter& router) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, const_cast<AssetRouter*>(&router), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    const std::size_t n = std::strlen(kAppOrigin);
    return std::strncmp(uri, kAppOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

}  // namespace tv::host::shell
