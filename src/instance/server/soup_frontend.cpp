#include "instance/server/soup_frontend.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/log.hpp"
#include "instance/wire/multipart.hpp"

namespace tv::instance {
namespace {

constexpr std::size_t kSendChunk = 256 * 1024;
// Room for the multipart framing around the file part.
constexpr std::int64_t kMultipartSlack = 1024 * 1024;
constexpr const char* kContextKey = "tv-context";
// GLib listens with a backlog of 10, so a burst of clients (a group's
// devices reconnecting at once) overflows the accept queue and some of them
// see their connection dropped; the kernel caps this at its own maximum.
constexpr int kListenBacklog = 1024;

// A listening socket on `address` with room for bursts of connections.
GSocket* listen_socket(GSocketAddress* address, GError** error) {
    GSocket* sock = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, error);
    if (sock == nullptr) return nullptr;
    g_socket_set_listen_backlog(sock, kListenBacklog);
    if (!g_socket_bind(sock, address, TRUE, error) || !g_socket_listen(sock, error)) {
        g_object_unref(sock);
        return nullptr;
    }
    return sock;
}

// An upload in progress: multipart in, file part to a temporary file.
class UploadSink : public MultipartSink {
public:
    UploadSink(const BlobStore& blobs, std::int64_t max) : blobs_(blobs), max_(max) {}

    Status begin_part(const PartHeaders& h) override {
        if (h.name != "file") return {};
        if (blob_) return fail_with(Refusal::bad_input, "more than one file part");
        auto blob = blobs_.begin();
        if (!blob) return fail_with(Refusal::internal, blob.error().text());
        blob_ = std::move(*blob);
        in_file_ = true;
        meta.filename = clean_name(h.filename.value_or("file"));
        meta.content_type = clean_type(h.content_type);
        return {};
    }
    Status part_data(ByteView data) override {
        if (!in_file_) return {};
        if (blob_->size() + static_cast<std::int64_t>(data.size()) > max_) {
            return fail_with(Refusal::too_large, "upload larger than " + std::to_string(max_) + " bytes");
        }
        if (auto s = blob_->write(data); !s) return fail_with(Refusal::internal, s.error().text());
        return {};
    }
    Status end_part() override {
        in_file_ = false;
        return {};
    }

    std::optional<Fault> fault;
    UploadMeta meta;
    std::unique_ptr<BlobUpload> blob_;

private:
    Status fail_with(Refusal kind, std::string text) {
        fault = Fault{kind, text};
        return fail(std::move(text));
    }
    static std::string clean_name(const std::string& name) {
        // Only the last path component, without controls; never used as a
        // path on the server (files are stored by id).
        std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
        std::string out;
        for (unsigned char c : base) {
            if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
        }
        if (out.empty() || out == "." || out == "..") out = "file";
        if (out.size() > 255) out.resize(255);
        return out;
    }
    static std::string clean_type(const std::string& type) {
        if (type.empty() || type.size() > 100) return "application/octet-stream";
        for (unsigned char c : type) {
            if (!(std::isalnum(c) || std::string_view("/.+-_;= ").find(static_cast<char>(c)) != std::string_view::npos)) {
                return "application/octet-stream";
            }
        }
        return type;
    }
    const BlobStore& blobs_;
    std::int64_t max_;
    bool in_file_ = false;
};

struct Upload {
    Caller caller;
    std::string folder;
    std::unique_ptr<UploadSink> sink;
    std::unique_ptr<MultipartReader> reader;
    std::optional<Fault> reader_fault;
};

// What we keep per request.
struct Context {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string pattern = "(unmatched)";
    std::string body;
    std::int64_t limit = kMaxJsonBody;
    bool too_large = false;
    std::unique_ptr<Upload> upload;
    int fd = -1;  // file being sent
    std::int64_t to_send = 0;
    ~Context() {
        if (fd >= 0) ::close(fd);
    }
};

Context* context_of(SoupServerMessage* msg) {
    return static_cast<Context*>(g_object_get_data(G_OBJECT(msg), kContextKey));
}

bool is_upload_path(const char* path, std::string& folder) {
    const std::string p(path);
    if (p == "/api/media" || p == "/api/media/") folder = kMediaTable;
    else if (p == "/api/files" || p == "/api/files/") folder = kFilesTable;
    else return false;
    return true;
}

std::optional<std::string> header(SoupServerMessage* msg, const char* name) {
    const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

struct FrontendAccess {
    static void set_json(SoupFrontend& fe, SoupServerMessage* msg, const HttpReply& reply);
    static void cors(SoupFrontend& fe, SoupServerMessage* msg);
    static void send_reply(SoupFrontend& fe, SoupServerMessage* msg, HttpReply reply);
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void on_got_headers(SoupServerMessage* msg, gpointer self);
    static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self);
    static void on_wrote_chunk(SoupServerMessage* msg, gpointer self);
    static void on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
    static void on_websocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* ws,
                             gpointer self);
    static bool origin_allowed(SoupFrontend& fe, const std::string& origin);
    static std::string base_url(SoupFrontend& fe, SoupServerMessage* msg);
};

bool FrontendAccess::origin_allowed(SoupFrontend& fe, const std::string& origin) {
    for (const auto& o : fe.instance_.options().allowed_origins) {
        if (o == origin) return true;
    }
    return false;
}

void FrontendAccess::cors(SoupFrontend& fe, SoupServerMessage* msg) {
    auto* out = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(out, "Vary", "Origin");
    const auto origin = header(msg, "Origin");
    if (!origin || !origin_allowed(fe, *origin)) return;
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", origin->c_str());
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "Authorization, Content-Type");
    soup_message_headers_replace(out, "Access-Control-Max-Age", "600");
}

void FrontendAccess::set_json(SoupFrontend& fe, SoupServerMessage* msg, const HttpReply& reply) {
    cors(fe, msg);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    if (reply.status == 204 || reply.body.empty()) {
        soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_COPY, nullptr, 0);
    } else {
        soup_server_message_set_response(msg, reply.content_type.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                         reply.body.size());
    }
}

void FrontendAccess::send_reply(SoupFrontend& fe, SoupServerMessage* msg, HttpReply reply) {
    if (!reply.file) {
        set_json(fe, msg, reply);
        return;
    }
    Context* ctx = context_of(msg);
    const int fd = ::open(reply.file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || ctx == nullptr) {
        if (fd >= 0) ::close(fd);
        set_json(fe, msg, HttpReply::json(404, {{"error", "file is gone"}}));
        return;
    }
    cors(fe, msg);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "private, no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_set_content_type(headers, reply.file->content_type.c_str(), nullptr);
    if (reply.file->disposition) soup_message_headers_replace(headers, "Content-Disposition", reply.file->disposition->c_str());
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, st.st_size);
    soup_server_message_set_status(msg, 200, nullptr);
    auto* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    ctx->fd = fd;
    ctx->to_send = st.st_size;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), &fe);
    on_wrote_chunk(msg, &fe);
}

// Appends the next slice of the file each time the previous one went out,
// so at most one slice is in memory.
void FrontendAccess::on_wrote_chunk(SoupServerMessage* msg, gpointer) {
    Context* ctx = context_of(msg);
    auto* body = soup_server_message_get_response_body(msg);
    if (ctx == nullptr || ctx->fd < 0) return;
    if (ctx->to_send <= 0) {
        ::close(ctx->fd);
        ctx->fd = -1;
        soup_message_body_complete(body);
        return;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(ctx->to_send, kSendChunk));
    auto* buf = static_cast<char*>(g_malloc(want));
    ssize_t n;
    do {
        n = ::read(ctx->fd, buf, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The file shrank under us: end the body short; the client sees a
        // truncated response rather than a hang.
        g_free(buf);
        ::close(ctx->fd);
        ctx->fd = -1;
        soup_message_body_complete(body);
        return;
    }
    ctx->to_send -= n;
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), static_cast<gsize>(n));
}

void FrontendAccess::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    g_object_set_data_full(G_OBJECT(msg), kContextKey, new Context(),
                           [](gpointer p) { delete static_cast<Context*>(p); });
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), self);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), self);
}

void FrontendAccess::on_got_headers(SoupServerMessage* msg, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    Context* ctx = context_of(msg);
    if (ctx == nullptr) return;
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    const goffset length = soup_message_headers_get_content_length(soup_server_message_get_request_headers(msg));
    const char* method = soup_server_message_get_method(msg);
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    std::string folder;
    if (std::string_view(method) == "POST" && is_upload_path(path, folder)) {
        ctx->pattern = "POST /api/" + folder + "/";
        // Refuse before reading a byte of the body when we already can.
        // A refusal now answers at once to a client that waits for "100
        // Continue"; from others the body still arrives and is dropped.
        ctx->too_large = true;
        auto caller = fe.instance_.authenticate(header(msg, "Authorization"));
        if (!caller) {
            set_json(fe, msg, fault_reply(caller.error()));
            return;
        }
        const auto type = header(msg, "Content-Type");
        auto boundary = multipart_boundary(type.value_or(""));
        if (!boundary) {
            set_json(fe, msg, HttpReply::json(type ? 400 : 415, {{"error", boundary.error().text()}}));
            return;
        }
        const std::int64_t max = fe.instance_.options().max_upload;
        if (length > max + kMultipartSlack) {
            set_json(fe, msg, HttpReply::json(413, {{"error", "upload larger than " + std::to_string(max) + " bytes"}}));
            return;
        }
        ctx->too_large = false;
        auto up = std::make_unique<Upload>();
        up->caller = std::move(*caller);
        up->folder = folder;
        up->sink = std::make_unique<UploadSink>(fe.instance_.blobs(), max);
        up->reader = std::make_unique<MultipartReader>(*boundary, *up->sink);
        ctx->upload = std::move(up);
        return;
    }
    if (length > ctx->limit) {
        ctx->too_large = true;
        set_json(fe, msg, HttpReply::json(413, {{"error", "body larger than " + std::to_string(ctx->limit) + " bytes"}}));
    }
}

void FrontendAccess::on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
    Context* ctx = context_of(msg);
    if (ctx == nullptr) return;
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (ctx->upload) {
        auto& up = *ctx->upload;
        if (up.sink->fault || up.reader_fault) return;  // drain the rest unread
        if (auto s = up.reader->feed(ByteView(data, size)); !s && !up.sink->fault) {
            up.reader_fault = Fault{Refusal::bad_input, s.error().text()};
        }
        return;
    }
    if (ctx->too_large) return;
    if (static_cast<std::int64_t>(ctx->body.size() + size) > ctx->limit) {
        ctx->too_large = true;
        ctx->body.clear();
        ctx->body.shrink_to_fit();
        return;
    }
    ctx->body.append(reinterpret_cast<const char*>(data), size);
}

std::string FrontendAccess::base_url(SoupFrontend& fe, SoupServerMessage* msg) {
    const auto host = header(msg, "Host");
    bool ok = host && !host->empty() && host->size() < 256;
    if (ok) {
        for (unsigned char c : *host) {
            if (!(std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']')) ok = false;
        }
    }
    return std::string(fe.tls_ ? "https://" : "http://") + (ok ? *host : "127.0.0.1:" + std::to_string(fe.port_));
}

void FrontendAccess::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    Context* ctx = context_of(msg);
    const std::string method = soup_server_message_get_method(msg);
    if (ctx == nullptr) {
        set_json(fe, msg, HttpReply::json(500, {{"error", "request context missing"}}));
        return;
    }
    if (method == "OPTIONS") {
        ctx->pattern = "OPTIONS (preflight)";
        set_json(fe, msg, HttpReply::empty(204));
        return;
    }
    if (ctx->upload) {
        auto& up = *ctx->upload;
        Status finished = (up.sink->fault || up.reader_fault) ? Status{} : up.reader->finish();
        std::optional<Fault> fault = up.sink->fault ? up.sink->fault : up.reader_fault;
        if (!fault && !finished) fault = Fault{Refusal::bad_input, finished.error().text()};
        if (!fault && !up.sink->blob_) fault = Fault{Refusal::bad_input, "no part named file"};
        if (fault) {
            up.sink->blob_.reset();  // removes the temporary file
            set_json(fe, msg, fault_reply(*fault));
            return;
        }
        set_json(fe, msg, fe.instance_.finish_upload(up.caller, up.folder, *up.sink->blob_, up.sink->meta,
                                                      fe.instance_.options().public_url.value_or(base_url(fe, msg))));
        up.sink->blob_.reset();
        return;
    }
    if (ctx->too_large) {
        set_json(fe, msg, HttpReply::json(413, {{"error", "body larger than " + std::to_string(ctx->limit) + " bytes"}}));
        return;
    }
    HttpRequest req;
    req.method = method;
    req.path = path;
    if (query != nullptr) {
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, query);
        while (g_hash_table_iter_next(&it, &k, &v)) {
            req.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
        }
    }
    req.body = std::move(ctx->body);
    req.authorization = header(msg, "Authorization");
    req.base_url = base_url(fe, msg);
    RouteResult result = fe.instance_.handle(req, ctx->pattern);
    ctx->pattern = method + " " + ctx->pattern;
    if (auto* reply = std::get_if<HttpReply>(&result)) {
        send_reply(fe, msg, std::move(*reply));
        return;
    }
    // Slow work off the loop: pause the message, run, come back, answer.
    auto deferred = std::make_shared<Deferred>(std::move(std::get<Deferred>(result)));
    soup_server_message_pause(msg);
    g_object_ref(msg);
    struct Back {
        SoupFrontend* fe;
        SoupServerMessage* msg;
        std::shared_ptr<Deferred> job;
    };
    auto* back = new Back{&fe, msg, deferred};
    std::thread([back] {
        back->job->work();
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* b = static_cast<Back*>(data);
                send_reply(*b->fe, b->msg, b->job->finish());
                soup_server_message_unpause(b->msg);
                return G_SOURCE_REMOVE;
            },
            back,
            [](gpointer data) {
                auto* b = static_cast<Back*>(data);
                g_object_unref(b->msg);
                delete b;
            });
    }).detach();
}

void FrontendAccess::on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer) {
    Context* ctx = context_of(msg);
    const auto status = soup_server_message_get_status(msg);
    std::string pattern = ctx ? ctx->pattern : "(unmatched)";
    if (pattern.find(' ') == std::string::npos) pattern = std::string(soup_server_message_get_method(msg)) + " " + pattern;
    double ms = 0;
    if (ctx) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ctx->started).count();
    char line[512];
    std::snprintf(line, sizeof line, "%s %u %.1fms", pattern.c_str(), status, ms);
    log_line(line);
}

void FrontendAccess::on_websocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                                  gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    if (Context* ctx = context_of(msg)) ctx->pattern = "GET /api/socket";
    const auto origin = header(msg, "Origin");
    if (origin && !origin_allowed(fe, *origin)) {
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "origin not allowed");
        return;
    }
    fe.hub_.accept(ws);
}

Result<std::unique_ptr<SoupFrontend>> SoupFrontend::start(Instance& instance) {
    const Options& o = instance.options();
    std::unique_ptr<SoupFrontend> fe(new SoupFrontend(instance));
    GError* error = nullptr;
    GTlsCertificate* cert = nullptr;
    if (o.tls_cert) {
        cert = g_tls_certificate_new_from_files(o.tls_cert->c_str(), o.tls_key->c_str(), &error);
        if (cert == nullptr) {
            std::string text = "tls: " + std::string(error ? error->message : "cannot load certificate");
            g_clear_error(&error);
            return fail(text);
        }
        fe->tls_ = true;
    }
    fe->server_ = cert ? soup_server_new("server-header", "tessivane-instance", "tls-certificate", cert, nullptr)
                       : soup_server_new("server-header", "tessivane-instance", nullptr);
    if (cert) g_object_unref(cert);
    SoupFrontend* raw = fe.get();
    g_signal_connect(fe->server_, "request-started", G_CALLBACK(FrontendAccess::on_request_started), raw);
    g_signal_connect(fe->server_, "request-finished", G_CALLBACK(FrontendAccess::on_request_finished), raw);
    g_signal_connect(fe->server_, "request-aborted", G_CALLBACK(FrontendAccess::on_request_finished), raw);
    soup_server_add_websocket_handler(fe->server_, "/api/socket", nullptr, nullptr, FrontendAccess::on_websocket, raw,
                                      nullptr);
    soup_server_add_handler(fe->server_, nullptr, FrontendAccess::handle, raw, nullptr);
    instance.on_effects([raw](const Effects& e) { raw->hub_.on_effects(e); });

    const std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
    GSocketAddress* address = g_inet_socket_address_new_from_string(host.c_str(), o.port);
    if (address == nullptr) return fail("listen: not an IP address: " + o.host);
    const auto options = static_cast<SoupServerListenOptions>(fe->tls_ ? SOUP_SERVER_LISTEN_HTTPS : 0);
    GSocket* sock = listen_socket(address, &error);
    g_object_unref(address);
    const gboolean ok = sock != nullptr && soup_server_listen_socket(fe->server_, sock, options, &error);
    if (sock != nullptr) g_object_unref(sock);
    if (!ok) {
        std::string text = "listen on " + o.host + ":" + std::to_string(o.port) + ": " + (error ? error->message : "failed");
        g_clear_error(&error);
        return fail(text);
    }
    GSList* uris = soup_server_get_uris(fe->server_);
    if (uris != nullptr) fe->port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return fe;
}

SoupFrontend::~SoupFrontend() {
    instance_.on_effects(nullptr);
    if (server_ != nullptr) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

std::string SoupFrontend::url() const {
    const std::string host = instance_.options().host.find(':') != std::string::npos
                                 ? "[" + instance_.options().host + "]"
                                 : instance_.options().host;
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

}  // namespace tv::instance
