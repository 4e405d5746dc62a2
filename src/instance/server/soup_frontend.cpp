/*
 * Serves the instance over HTTP with libsoup, from the accepted stream to the log line. A Context
 * is tied to each message as the request starts; the headers decide whether the body is gathered
 * in memory or parsed as a multipart upload, chunks are consumed as they arrive, and route()
 * answers afterwards. The answer is a small body, a file sent slice by slice, or the result of
 * work done on a thread pool. ConnectionService is told about the stages of a request by the
 * peer's address, and upgraded sockets go to the hub.
 */
#include "instance/server/soup_frontend.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "instance/wire/multipart.hpp"

namespace tv::instance {
namespace {

constexpr std::size_t kSendChunk = 256 * 1024;
// Room for the multipart framing around the file part.
constexpr std::int64_t kMultipartSlack = 1024 * 1024;
constexpr const char* kContextKey = "tv-context";
// A body sent without a valid token (sign-in, registration) is small.
constexpr std::int64_t kMaxAnonymousBody = 64 * 1024;

// An upload in progress: multipart in, file part to a temporary file.
class UploadSink : public MultipartSink {
public:
    // Only a reference to the store is kept, so the store has to outlive the sink.
    UploadSink(const BlobStore& blobs, std::int64_t max) : blobs_(blobs), max_(max) {}

    // Parts with another name are accepted and their data is ignored. blob_ stays set after the
    // file part has ended, and that is how a second file part is noticed.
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
        // Tested before the write, so the blob does not grow past max_: a file of exactly max_
        // bytes passes, one more byte is refused. Headers and boundaries of the multipart body are
        // not counted here.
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

    // Set on each refusal by the sink. fail() is given only a text, so the kind that later picks
    // the HTTP status is kept here.
    std::optional<Fault> fault;
    UploadMeta meta;
    // Null until a file part begins; route() reads a null blob as a missing file part.
    std::unique_ptr<BlobUpload> blob_;

private:
    Status fail_with(Refusal kind, std::string text) {
        fault = Fault{kind, text};
        return fail(std::move(text));
    }
    static std::string clean_name(const std::string& name) {
        // Only the last path component, as valid UTF-8 without controls (a
        // byte that is not part of a valid character becomes U+FFFD), at
        // most 255 bytes cut between characters; never used as a path on
        // the server (files are stored by id).
        constexpr std::size_t kMaxName = 255;
        constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
        const auto slash = name.find_last_of("/\\");
        // Both kinds of slash count as separators, so dir\sub/a.txt gives a.txt. A name without
        // one is kept whole, and a name that ends in one leaves an empty base, which becomes
        // "file" at the end.
        const std::string_view base = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
        std::string out;
        // Each turn handles one character or one bad byte. For a control character piece stays
        // empty, so nothing is added, while step still moves past it.
        for (std::size_t i = 0; i < base.size();) {
            const auto c = static_cast<unsigned char>(base[i]);
            std::string_view piece;
            std::size_t step = 1;
            if (c < 0x80) {
                if (c >= 0x20 && c != 0x7f) piece = base.substr(i, 1);
            } else if (const std::size_t n = utf8_sequence_length(base, i); n > 0) {
                piece = base.substr(i, n);
                step = n;
            } else {
                piece = kReplacement;
            }
            // Stops before a character that would not fit whole: with 254 bytes stored, a two-byte
            // character is left out instead of being split.
            if (out.size() + piece.size() > kMaxName) break;
            out.append(piece);
            i += step;
        }
        if (out.empty() || out == "." || out == "..") out = "file";
        return out;
    }
    // Falls back to the generic type for an empty value, one above 100 bytes, or one with a
    // character outside the list. Quotes, commas and line breaks are not in the list, so a type
    // with a quoted parameter falls back too.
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

// State of an upload whose headers were accepted, held by the Context until the request ends. The
// reader works on *sink, so it is declared after the sink and destroyed before it.
struct Upload {
    Caller caller;
    std::string folder;
    std::unique_ptr<UploadSink> sink;
    std::unique_ptr<MultipartReader> reader;
    // Holds errors of the multipart parser itself; a refusal by the sink is found in sink->fault.
    std::optional<Fault> reader_fault;
};

// What we keep per request.
struct Context {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // What the request log prints instead of the path. A value that contains a space is logged as
    // it stands; otherwise on_request_finished() puts the method in front.
    std::string pattern = "(unmatched)";
    std::string body;
    // Limit for a body gathered in memory; got_headers() lowers it for callers without a valid
    // token.
    std::int64_t limit = kMaxJsonBody;
    // Makes got_chunk() drop the data. Besides a body over the limit, it marks an upload that was
    // refused at its headers.
    bool too_large = false;
    std::unique_ptr<Upload> upload;
    std::string peer;  // "ip:port" of the connection
    UniqueFd file;     // file being sent
    // Bytes of the file not read yet. The announced Content-Length starts from the same number.
    std::int64_t to_send = 0;
};

// Null when no Context was attached, which callers test for. The message owns the Context and
// deletes it, so the pointer must not be kept beyond the message.
Context* context_of(SoupServerMessage* msg) {
    return static_cast<Context*>(g_object_get_data(G_OBJECT(msg), kContextKey));
}

// Matches the path with or without its last slash; folder is written only on a match.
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

// The host part of a Host header or URL authority: without port or brackets.
std::string host_part(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // The text starts after the opening bracket, so its length is close - 1: in [a:b]:80 the
        // closing bracket is at index 4, and three characters, a:b, remain.
        return std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    const auto colon = authority.find(':');
    // Exactly one colon separates a port. Two or more mean an IPv6 address without brackets, which
    // a cut at the first colon would damage.
    if (colon != std::string_view::npos && authority.find(':', colon + 1) == std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    std::string out(authority);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A page on another site can reach a loopback instance through a name that
// resolves to 127.0.0.1 (DNS rebinding); such requests carry that name as
// Host. Only loopback names, the listening address and the public URL's
// host are served.
bool host_allowed(const Options& o, const std::optional<std::string>& host) {
    if (!host || host->empty() || host->size() > 255) return false;
    const std::string h = host_part(*host);
    in_addr v4{};
    in6_addr v6{};
    // The whole IPv4 loopback block counts, recognised by a first byte of 127. The text must parse
    // as an address, so a host name that merely begins with 127 is not taken for loopback.
    const bool loopback = h == "localhost" || (::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) ||
                          (::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
    if (loopback || h == o.host) return true;
    if (o.public_url) {
        std::string_view url = *o.public_url;
        url.remove_prefix(url.find("://") + 3);
        if (h == host_part(url.substr(0, url.find('/')))) return true;
    }
    return false;
}

// A Content-Length is one decimal number that fits a file offset.
bool plain_length(std::string_view v) {
    // Eighteen digits reach at most 10^18 - 1, below the signed 64-bit limit of about 9.2 * 10^18,
    // so the value cannot overflow. Signs, spaces and commas fail the digit test below.
    if (v.empty() || v.size() > 18) return false;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// JSON bodies must say so: a form or text/plain post from another site's
// page could otherwise reach the routes without a preflight.
bool json_type(const std::optional<std::string>& type) {
    if (!type) return false;
    // Parameters and letter case do not matter: Application/JSON ; charset=utf-8 is cut at the
    // semicolon, trimmed at the end and lowered to application/json.
    std::string t = type->substr(0, type->find(';'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "application/json";
}

}  // namespace

// Static callbacks for libsoup, which get the SoupFrontend as their user data, and the helpers
// they share. handle(), on_got_headers() and on_got_chunk() are thin shells that run route(),
// got_headers() and got_chunk() inside guarded().
struct FrontendAccess {
    static void set_json(SoupFrontend& fe, SoupServerMessage* msg, const HttpReply& reply);
    static void cors(SoupFrontend& fe, SoupServerMessage* msg);
    static void send_reply(SoupFrontend& fe, SoupServerMessage* msg, HttpReply reply);
    static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void on_got_headers(SoupServerMessage* msg, gpointer self);
    static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self);
    static void on_got_body(SoupServerMessage* msg, gpointer self);
    static void got_chunk(Context* ctx, GBytes* chunk);
    static void run_deferred(SoupFrontend& fe, SoupServerMessage* msg, Deferred job);
    static void on_wrote_chunk(SoupServerMessage* msg, gpointer self);
    static void on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
    static void route(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
    static void got_headers(SoupServerMessage* msg, SoupFrontend& fe);
    static void on_websocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* ws,
                             gpointer self);
    static bool origin_allowed(SoupFrontend& fe, const std::string& origin);
    static std::string base_url(SoupFrontend& fe, SoupServerMessage* msg);
    static std::string client_address(SoupFrontend& fe, SoupServerMessage* msg, const std::string& peer);
    static void refuse_and_close(SoupFrontend& fe, SoupServerMessage* msg, const std::string& peer,
                                 const std::string& error);
};

// The last resort: no exception leaves a libsoup callback; the request
// gets a 500 and the log says why.
template <typename F>
void guarded(SoupFrontend& fe, SoupServerMessage* msg, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log_line(std::string("instance: request failed: ") + e.what());
        // Building the error reply allocates memory and may throw in its turn; that second
        // exception is dropped here so that it does not reach the C caller either.
        try {
            FrontendAccess::set_json(fe, msg, HttpReply::json(500, {{"error", "internal error"}}));
        } catch (...) {
        }
    } catch (...) {
        log_line("instance: request failed");
    }
}

bool FrontendAccess::origin_allowed(SoupFrontend& fe, const std::string& origin) {
    for (const auto& o : fe.instance_.options().allowed_origins) {
        if (o == origin) return true;
    }
    return false;
}

void FrontendAccess::cors(SoupFrontend& fe, SoupServerMessage* msg) {
    auto* out = soup_server_message_get_response_headers(msg);
    // Set even when the origin is absent or not allowed, because the reply differs by that header
    // and a cache must keep the variants apart.
    soup_message_headers_replace(out, "Vary", "Origin");
    const auto origin = header(msg, "Origin");
    // Leaving the allow headers out does not refuse the request. It still runs, but the browser
    // withholds the reply from the page that asked.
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
    // These come after the defaults and replace them, so a reply can bring its own Cache-Control.
    // Of two entries with the same name the last one remains.
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), name.c_str(), value.c_str());
    }
    // The null type and body also remove whatever an earlier call had put into the message, and a
    // 204 may not carry a body.
    if (reply.status == 204 || reply.body.empty()) {
        soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_COPY, nullptr, 0);
    } else {
        // Copied, because the reply may be destroyed before libsoup writes the body out.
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
    // O_NOFOLLOW refuses a symbolic link as the last component of the path. The file is opened
    // before the headers for a download are set, so one that is gone can still be answered with a
    // plain 404.
    UniqueFd fd(::open(reply.file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || ctx == nullptr) {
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
    // Taken from the open descriptor and not from reply.file->size, so the announced length fits
    // the file that is about to be read.
    soup_message_headers_set_content_length(headers, st.st_size);
    soup_server_message_set_status(msg, 200, nullptr);
    auto* body = soup_server_message_get_response_body(msg);
    // Lets libsoup free each chunk once it is written. Otherwise the whole file would pile up in
    // memory while it is sent.
    soup_message_body_set_accumulate(body, FALSE);
    ctx->file = std::move(fd);
    ctx->to_send = st.st_size;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), &fe);
    // The signal follows a chunk that was written, so the first slice has to be appended by a
    // direct call. For an empty file this call completes the body at once.
    on_wrote_chunk(msg, &fe);
}

// Appends the next slice of the file each time the previous one went out,
// so at most one slice is in memory.
void FrontendAccess::on_wrote_chunk(SoupServerMessage* msg, gpointer) {
    Context* ctx = context_of(msg);
    auto* body = soup_server_message_get_response_body(msg);
    if (ctx == nullptr || !ctx->file) return;
    // Reached one call after the last slice was appended. With full reads, a file of 600 KiB goes
    // out as 256, 256 and 88 KiB, and the fourth call completes the body.
    if (ctx->to_send <= 0) {
        ctx->file.reset();
        soup_message_body_complete(body);
        return;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(ctx->to_send, kSendChunk));
    auto* buf = static_cast<char*>(g_malloc(want));
    ssize_t n;
    // A read interrupted by a signal is tried again; only an error of another kind or the end of
    // the file leads to the branch below.
    do {
        n = ::read(ctx->file.get(), buf, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // The file shrank under us: end the body short; the client sees a
        // truncated response rather than a hang.
        g_free(buf);
        ctx->file.reset();
        soup_message_body_complete(body);
        return;
    }
    ctx->to_send -= n;
    // The body takes over buf and frees it later. A short read does no harm: to_send drops by what
    // was read, and the next call carries on from there.
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), static_cast<gsize>(n));
}

void FrontendAccess::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    auto* ctx = new Context();
    // The key under which ConnectionService knows this connection. It is stored because the
    // callbacks for headers, body and end of the request need it again.
    ctx->peer = peer_name(soup_server_message_get_remote_address(msg));
    g_object_set_data_full(G_OBJECT(msg), kContextKey, ctx, [](gpointer p) { delete static_cast<Context*>(p); });
    if (fe.connections_) fe.connections_->request_waiting(ctx->peer);
    // When libsoup cannot read a request head it answers by itself, without
    // a handler, with whatever body the message has: make that JSON too.
    // Cleared as soon as the head was read.
    static constexpr std::string_view kUnreadable = R"({"error":"the request could not be read"})";
    // Static memory is used without a copy, so the text has to outlive the message; kUnreadable is
    // static for that reason.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, kUnreadable.data(),
                                     kUnreadable.size());
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), self);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), self);
    g_signal_connect(msg, "got-body", G_CALLBACK(on_got_body), self);
}

void FrontendAccess::on_got_body(SoupServerMessage* msg, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    Context* ctx = context_of(msg);
    if (ctx != nullptr && fe.connections_) fe.connections_->body_received(ctx->peer);
}

void FrontendAccess::on_got_headers(SoupServerMessage* msg, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    guarded(fe, msg, [&] { got_headers(msg, fe); });
}

void FrontendAccess::got_headers(SoupServerMessage* msg, SoupFrontend& fe) {
    soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
    Context* ctx = context_of(msg);
    if (ctx == nullptr) return;
    // got_chunk() stores what is needed, so libsoup must not gather the body a second time; for
    // uploads that would put the whole file in memory.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    // The list form joins repeated headers with commas, so a request with two Content-Length lines
    // fails plain_length(), even when both give the same number.
    const char* declared = soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Content-Length");
    if (declared != nullptr && !plain_length(declared)) {
        ctx->pattern = "(bad Content-Length)";
        refuse_and_close(fe, msg, ctx->peer, "Content-Length must be one decimal number");
        return;
    }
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
            // A missing Content-Type gives 415; one that is present but yields no boundary gives
            // 400.
            set_json(fe, msg, HttpReply::json(type ? 400 : 415, {{"error", boundary.error().text()}}));
            return;
        }
        const std::int64_t max = fe.instance_.options().max_upload;
        // The declared length covers the whole multipart body, hence the slack, and the sink
        // applies the exact limit to the file. A chunked body declares no length and reads as 0
        // here, so for it the sink's limit is the one that acts.
        if (length > max + kMultipartSlack) {
            set_json(fe, msg, HttpReply::json(413, {{"error", "upload larger than " + std::to_string(max) + " bytes"}}));
            return;
        }
        // Token, boundary and length have all passed. Each early return above leaves the flag set,
        // so the body of a refused upload is dropped as it arrives.
        ctx->too_large = false;
        // The true stands for a body without an overall time limit, since a large file may take
        // long; the idle timeout for a single read still applies.
        if (fe.connections_) fe.connections_->head_received(ctx->peer, true);
        auto up = std::make_unique<Upload>();
        up->caller = std::move(*caller);
        up->folder = folder;
        up->sink = std::make_unique<UploadSink>(fe.instance_.blobs(), max);
        up->reader = std::make_unique<MultipartReader>(*boundary, *up->sink);
        ctx->upload = std::move(up);
        return;
    }
    // Bodies from callers without a valid token are small and must arrive
    // in time; a signed-in caller may send up to the full limit.
    const bool known = fe.instance_.authenticate(header(msg, "Authorization")).has_value();
    if (!known) ctx->limit = kMaxAnonymousBody;
    if (fe.connections_) fe.connections_->head_received(ctx->peer, known);
    // Only a declared length can be judged at this point. A body that comes without one is counted
    // chunk by chunk in got_chunk().
    if (length > ctx->limit) {
        ctx->too_large = true;
        set_json(fe, msg, HttpReply::json(413, {{"error", "body larger than " + std::to_string(ctx->limit) + " bytes"}}));
    }
}

// libsoup would take a negative or overlong length as a body without end
// and wait for it; such a request is answered here and its connection
// closed, as nothing after it can be framed.
void FrontendAccess::refuse_and_close(SoupFrontend& fe, SoupServerMessage* msg, const std::string& peer,
                                      const std::string& error) {
    const std::string body = nlohmann::json{{"error", error}}.dump();
    const std::string response = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    // From here libsoup no longer handles the connection, so the complete response is written by
    // hand and the stream has to be released below.
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream != nullptr) {
        gsize written = 0;
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), response.data(), response.size(), &written,
                                  nullptr, nullptr);
    }
    if (fe.connections_) {
        // Unread input would turn the close into a reset that could take
        // the answer with it.
        if (const int fd = fe.connections_->fd_of(peer); fd >= 0) {
            char scratch[4096];
            // Takes only what has already arrived: with MSG_DONTWAIT the call fails instead of
            // waiting, and that ends the loop.
            while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
            }
        }
        fe.connections_->drop(peer);
    }
    if (stream != nullptr) g_object_unref(stream);
    log_line("(bad Content-Length) 400");
}

void FrontendAccess::on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self) {
    Context* ctx = context_of(msg);
    if (ctx == nullptr) return;
    guarded(*static_cast<SoupFrontend*>(self), msg, [&] { got_chunk(ctx, chunk); });
}

void FrontendAccess::got_chunk(Context* ctx, GBytes* chunk) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (ctx->upload) {
        auto& up = *ctx->upload;
        if (up.sink->fault || up.reader_fault) return;  // drain the rest unread
        // A refusal by the sink comes back through feed() as well. It is already in sink->fault
        // with its proper kind, so only the parser's own errors are recorded here as bad input.
        if (auto s = up.reader->feed(ByteView(data, size)); !s && !up.sink->fault) {
            up.reader_fault = Fault{Refusal::bad_input, s.error().text()};
        }
        return;
    }
    if (ctx->too_large) return;
    // Checked before appending, so the buffer holds at most limit bytes. With a limit of 65536, a
    // body of exactly that size passes, and one byte more discards everything gathered so far.
    if (static_cast<std::int64_t>(ctx->body.size() + size) > ctx->limit) {
        ctx->too_large = true;
        ctx->body.clear();
        // clear() alone may keep the memory allocated until the request ends.
        ctx->body.shrink_to_fit();
        return;
    }
    ctx->body.append(reinterpret_cast<const char*>(data), size);
}

// The client's address: the peer's, or with a trusted proxy as the peer,
// the last address that proxy put in X-Forwarded-For.
std::string FrontendAccess::client_address(SoupFrontend& fe, SoupServerMessage* msg, const std::string& peer) {
    // Cut at the last colon, because an IPv6 address has colons of its own before the port.
    const std::string ip = peer.substr(0, peer.rfind(':'));
    const auto& proxies = fe.instance_.options().trusted_proxies;
    // A client can write any X-Forwarded-For it likes, so the header counts only when the peer
    // itself is on the list.
    if (std::find(proxies.begin(), proxies.end(), ip) == proxies.end()) return ip;
    const auto forwarded = header(msg, "X-Forwarded-For");
    if (!forwarded) return ip;
    const auto comma = forwarded->rfind(',');
    std::string last = forwarded->substr(comma == std::string::npos ? 0 : comma + 1);
    // Trims the spaces on both sides: for "a, b " the part after the comma is " b ", which becomes
    // b. A blank part becomes empty and falls back to the peer's address.
    const auto first = last.find_first_not_of(' ');
    last = first == std::string::npos ? "" : last.substr(first, last.find_last_not_of(' ') - first + 1);
    if (last.empty() || last.size() > 64) return ip;
    return last;
}

std::string FrontendAccess::base_url(SoupFrontend& fe, SoupServerMessage* msg) {
    const auto host = header(msg, "Host");
    // The header goes straight into a URL, so only letters, digits, dots, colons, hyphens and
    // brackets are accepted. A missing, overlong or odd value is replaced by the loopback address
    // with the port in use.
    bool ok = host && !host->empty() && host->size() < 256;
    if (ok) {
        for (unsigned char c : *host) {
            if (!(std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']')) ok = false;
        }
    }
    return std::string(fe.tls_ ? "https://" : "http://") + (ok ? *host : "127.0.0.1:" + std::to_string(fe.port_));
}

void FrontendAccess::handle(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query,
                            gpointer self) {
    guarded(*static_cast<SoupFrontend*>(self), msg, [&] { route(server, msg, path, query, self); });
}

void FrontendAccess::route(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    Context* ctx = context_of(msg);
    const std::string method = soup_server_message_get_method(msg);
    if (ctx == nullptr) {
        set_json(fe, msg, HttpReply::json(500, {{"error", "request context missing"}}));
        return;
    }
    if (fe.instance_.options().stats_route && method == "GET" && std::string_view(path) == "/api/debug/stats") {
        ctx->pattern = "GET /api/debug/stats";
        set_json(fe, msg, HttpReply::json(200, {{"open_connections", fe.connections_->open_connections()},
                                                {"connection_cap", fe.connections_->connection_cap()},
                                                {"sockets", fe.hub_.size()},
                                                {"queued_socket_bytes", fe.hub_.queued_bytes()}}));
        return;
    }
    if (!host_allowed(fe.instance_.options(), header(msg, "Host"))) {
        set_json(fe, msg, HttpReply::json(421, {{"error", "this instance does not answer for that Host"}}));
        return;
    }
    // Answered ahead of the body and token checks, because browsers send a preflight without
    // credentials. set_json() adds the headers the browser is asking for.
    if (method == "OPTIONS") {
        ctx->pattern = "OPTIONS (preflight)";
        set_json(fe, msg, HttpReply::empty(204));
        return;
    }
    if (ctx->upload) {
        auto& up = *ctx->upload;
        // finish() is skipped once something has failed. The sink's fault is read after this line,
        // so a refusal raised during finish() is seen too and goes before the parser's own error.
        Status finished = (up.sink->fault || up.reader_fault) ? Status{} : up.reader->finish();
        std::optional<Fault> fault = up.sink->fault ? up.sink->fault : up.reader_fault;
        if (!fault && !finished) fault = Fault{Refusal::bad_input, finished.error().text()};
        if (!fault && !up.sink->blob_) fault = Fault{Refusal::bad_input, "no part named file"};
        if (fault) {
            up.sink->blob_.reset();  // removes the temporary file
            set_json(fe, msg, fault_reply(*fault));
            return;
        }
        // A configured public URL is preferred; the address built from the Host header serves only
        // when there is none.
        set_json(fe, msg, fe.instance_.finish_upload(up.caller, up.folder, *up.sink->blob_, up.sink->meta,
                                                      fe.instance_.options().public_url.value_or(base_url(fe, msg))));
        up.sink->blob_.reset();
        return;
    }
    // Covers a body that went over the limit while it was arriving, which the check of the
    // declared length could not foresee.
    if (ctx->too_large) {
        set_json(fe, msg, HttpReply::json(413, {{"error", "body larger than " + std::to_string(ctx->limit) + " bytes"}}));
        return;
    }
    // An empty body needs no type, so a plain GET or a POST without data passes.
    if (!ctx->body.empty() && !json_type(header(msg, "Content-Type"))) {
        set_json(fe, msg, HttpReply::json(415, {{"error", "send the body as application/json"}}));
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
            // A key that came without a value is passed on as an empty string, so routes see that
            // it was present.
            req.query[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
        }
    }
    req.body = std::move(ctx->body);
    req.authorization = header(msg, "Authorization");
    req.base_url = base_url(fe, msg);
    req.client = client_address(fe, msg, ctx->peer);
    RouteResult result = fe.instance_.handle(req, ctx->pattern);
    // With the method in front the pattern contains a space, so on_request_finished() does not add
    // the method again.
    ctx->pattern = method + " " + ctx->pattern;
    if (auto* reply = std::get_if<HttpReply>(&result)) {
        send_reply(fe, msg, std::move(*reply));
        return;
    }
    run_deferred(fe, msg, std::move(std::get<Deferred>(result)));
}

// Slow work off the loop: pause the message, run it on the pool, come back,
// answer. A full pool answers 503 at once.
void FrontendAccess::run_deferred(SoupFrontend& fe, SoupServerMessage* msg, Deferred job) {
    // Shared by both callbacks given to the pool. It holds a reference to the message, so message
    // and job last until the answer is built, even when the client has gone in the meantime.
    struct Back {
        Back(SoupFrontend* f, SoupServerMessage* m, Deferred j) : fe(f), msg(m), job(std::move(j)) { g_object_ref(msg); }
        ~Back() { g_object_unref(msg); }
        Back(const Back&) = delete;
        Back& operator=(const Back&) = delete;
        SoupFrontend* fe;
        SoupServerMessage* msg;
        Deferred job;
    };
    auto back = std::make_shared<Back>(&fe, msg, std::move(job));
    // Without the pause libsoup would send the unfinished reply as soon as this handler returns.
    soup_server_message_pause(msg);
    const bool queued = fe.pool_.post([back] { back->job.work(); },
                                      [back] {
                                          guarded(*back->fe, back->msg, [&] {
                                              send_reply(*back->fe, back->msg, back->job.finish());
                                          });
                                          // Placed after guarded() and not inside it, so it also
                                          // runs when finish() throws; a message that stays paused
                                          // is not answered.
                                          soup_server_message_unpause(back->msg);
                                      });
    // The pool did not take the job, so neither callback will run: the message is answered and
    // resumed here.
    if (!queued) {
        set_json(fe, msg, HttpReply::retry_later(503, "busy: too many sign-ins at once, try again shortly", 1));
        soup_server_message_unpause(msg);
    }
}

// Connected to both request-finished and request-aborted, so a request that breaks off is logged
// as well and its connection goes back to waiting.
void FrontendAccess::on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer self) {
    Context* ctx = context_of(msg);
    // The connection now waits for its next request (or is closed).
    auto& fe = *static_cast<SoupFrontend*>(self);
    if (ctx != nullptr && fe.connections_) fe.connections_->request_waiting(ctx->peer);
    const auto status = soup_server_message_get_status(msg);
    std::string pattern = ctx ? ctx->pattern : "(unmatched)";
    // Catches patterns without a method, such as the initial "(unmatched)", which then becomes
    // "GET (unmatched)" for a GET.
    if (pattern.find(' ') == std::string::npos) pattern = std::string(soup_server_message_get_method(msg)) + " " + pattern;
    double ms = 0;
    if (ctx) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ctx->started).count();
    char line[512];
    // A pattern too long for the buffer is cut, and the status and time after it are then cut off
    // as well.
    std::snprintf(line, sizeof line, "%s %u %.1fms", pattern.c_str(), status, ms);
    log_line(line);
}

void FrontendAccess::on_websocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                                  gpointer self) {
    auto& fe = *static_cast<SoupFrontend*>(self);
    Context* ctx = context_of(msg);
    const std::string peer = ctx != nullptr ? ctx->peer : peer_name(soup_server_message_get_remote_address(msg));
    if (ctx != nullptr) ctx->pattern = "GET /api/socket";
    if (fe.connections_) fe.connections_->upgraded(peer);
    const auto origin = header(msg, "Origin");
    // The WebSocket handshake is already done at this point, so a foreign origin can be told only
    // through a close code. A client that sends no Origin, as programs other than browsers may do,
    // goes on to the hub, which asks for a token in the first frame.
    if (origin && !origin_allowed(fe, *origin)) {
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "origin not allowed");
        return;
    }
    fe.hub_.accept(ws, peer);
}

SoupFrontend::SoupFrontend(Instance& instance)
    : instance_(instance),
      hub_(instance),
      pool_(static_cast<std::size_t>(instance.options().hash_threads),
            static_cast<std::size_t>(instance.options().hash_queue)) {}

// libsoup keeps a connection alive between requests only while it has a
// listening socket of its own. It gets one that never takes a connection:
// every connection comes through the ConnectionService.
static bool give_idle_listener(SoupServer* server, GError** error) {
    // Port 0 lets the kernel pick a free port.
    GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
    // Each step runs only when the one before it worked, so error is set at most once.
    bool ok = sock != nullptr && g_socket_bind(sock, address, TRUE, error) && g_socket_listen(sock, error) &&
              soup_server_listen_socket(server, sock, static_cast<SoupServerListenOptions>(0), error);
    // Stops listening: connecting to its port is refused from now on.
    if (ok) ::shutdown(g_socket_get_fd(sock), SHUT_RDWR);
    if (sock != nullptr) g_object_unref(sock);
    g_object_unref(address);
    return ok;
}

Result<std::unique_ptr<SoupFrontend>> SoupFrontend::start(Instance& instance) {
    const Options& o = instance.options();
    std::unique_ptr<SoupFrontend> fe(new SoupFrontend(instance));
    GError* error = nullptr;
    GTlsCertificate* cert = nullptr;
    if (o.tls_cert) {
        // tls_key is read without a test of its own, so it has to be set whenever tls_cert is.
        cert = g_tls_certificate_new_from_files(o.tls_cert->c_str(), o.tls_key->c_str(), &error);
        if (cert == nullptr) {
            std::string text = "tls: " + std::string(error ? error->message : "cannot load certificate");
            g_clear_error(&error);
            return fail(text);
        }
        fe->tls_ = true;
    }
    fe->server_ = soup_server_new("server-header", "tessivane-instance", nullptr);
    // The object sits on the heap, so this pointer stays valid when the unique_ptr is handed to
    // the caller. The callbacks below depend on that.
    SoupFrontend* raw = fe.get();
    g_signal_connect(fe->server_, "request-started", G_CALLBACK(FrontendAccess::on_request_started), raw);
    g_signal_connect(fe->server_, "request-finished", G_CALLBACK(FrontendAccess::on_request_finished), raw);
    g_signal_connect(fe->server_, "request-aborted", G_CALLBACK(FrontendAccess::on_request_finished), raw);
    soup_server_add_websocket_handler(fe->server_, "/api/socket", nullptr, nullptr, FrontendAccess::on_websocket, raw,
                                      nullptr);
    // A null path makes this the handler for each path that has no more specific one.
    soup_server_add_handler(fe->server_, nullptr, FrontendAccess::handle, raw, nullptr);
    // If a later step fails, fe is destroyed on return, and its destructor takes this callback out
    // again.
    instance.on_effects([raw](const Effects& e) { raw->hub_.on_effects(e); });
    if (!give_idle_listener(fe->server_, &error)) {
        if (cert) g_object_unref(cert);
        std::string text = "listen: " + std::string(error ? error->message : "failed");
        g_clear_error(&error);
        return fail(text);
    }

    const std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
    // Filled by position, so the order must follow the fields of ConnectionLimits. All four have
    // the same type, and a swapped pair would still compile.
    ConnectionLimits limits{o.max_connections, o.header_timeout_s, o.body_timeout_s, o.idle_timeout_s};
    auto service = ConnectionService::start(
        host, o.port, cert, limits, [raw](GIOStream* stream, GSocketAddress* local, GSocketAddress* remote) {
            // From here on libsoup treats the stream like a connection it had accepted itself;
            // false reports that it did not take it.
            return soup_server_accept_iostream(raw->server_, stream, local, remote, nullptr) != FALSE;
        });
    if (cert) g_object_unref(cert);
    if (!service) return std::unexpected(service.error());
    fe->connections_ = std::move(*service);
    fe->port_ = fe->connections_->port();
    fe->hub_.set_connections(fe->connections_.get());
    return fe;
}

// The order matters. Effects stop first, so none reaches the hub from here on, and the hub drops
// its pointer before the service goes. libsoup is shut down after that, and its callbacks test
// connections_ before using it. The hub itself is destroyed after this body, as a member.
SoupFrontend::~SoupFrontend() {
    instance_.on_effects(nullptr);
    hub_.set_connections(nullptr);
    connections_.reset();  // stops accepting; open connections end with the server
    if (server_ != nullptr) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

std::string SoupFrontend::url() const {
    // A colon in the host marks an IPv6 address, which needs brackets so that its own colons are
    // not mistaken for the one before the port. The port is the one reported by the service, not
    // the configured one.
    const std::string host = instance_.options().host.find(':') != std::string::npos
                                 ? "[" + instance_.options().host + "]"
                                 : instance_.options().host;
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

}  // namespace tv::instance
