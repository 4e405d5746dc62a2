/*
 * Sends a file to the instance as a form upload and turns the JSON reply into an UploadResponse.
 * The sending method checks the status first, then whether the reply was cut short, so only a
 * whole reply with a 2xx status goes on to the parser. The parser tolerates absent or null keys,
 * but not values of the wrong type or a missing id.
 */
#include "host/features/media/pipeline/upload.hpp"

#include "common/http/client.hpp"
#include "common/strict_json.hpp"

namespace tv::host::media_pipeline {
namespace {

// An absent or null key leaves `out` as it was, which for the callers here is the empty default of
// UploadResponse.
Status text_field(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(std::string("key ") + key + ": expected a string, got " +
                                      std::string(json::kind_name(*it)));
    out = it->get<std::string>();
    return {};
}

}  // namespace

Result<UploadResponse> parse_upload_response(std::string_view body) {
    // A lambda, so that an early return from TV_TRY leaves only the decoding and each failure gets
    // the same prefix below.
    auto decode = [&]() -> Result<UploadResponse> {
        TV_TRY(j, json::read_strict(body));
        if (!j->is_object()) return fail("expected an object, got " + std::string(json::kind_name(*j)));
        UploadResponse r;
        TV_TRY_STATUS(text_field(*j, "id", r.id));
        TV_TRY_STATUS(text_field(*j, "mime_type", r.mime_type));
        TV_TRY_STATUS(text_field(*j, "signed_url", r.signed_url));
        TV_TRY_STATUS(text_field(*j, "internal_url", r.internal_url));
        if (auto it = j->find("byte_size"); it != j->end() && !it->is_null()) {
            if (!it->is_number_integer()) return fail("key byte_size: expected an integer");
            r.byte_size = it->get<std::int64_t>();
        }
        // Without an id the attachment could never be fetched again.
        if (r.id.empty()) return fail("no media id");
        return r;
    };
    auto r = decode();
    if (!r) return fail(Error::prefixed("parse upload response: ", std::move(r.error())));
    return r;
}

Result<UploadResponse> upload_media_file(const CancelView& cancel, const std::string& base, const std::string& token,
                                         const std::filesystem::path& path) {
    TV_TRY(source, http::file_source(path, /*with_size=*/false));
    http::Request request;
    request.method = "POST";
    // The base must not end in a slash, or the path would begin with two.
    request.url = base + "/api/media/";
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token);
    request.form.push_back(http::FormPart{"file", path.filename().string(), "application/octet-stream",
                                          std::move(*source)});
    http::Options options;
    options.cancel = cancel;
    options.max_body = http::kJsonReplyCap;
    TV_TRY(response, http::send(request, options));
    const long status = response->head.status;
    // Checked before the cut, so a refused upload reports its status even when the error body is
    // overlong.
    if (status < 200 || status > 299) {
        return fail("POST " + base + "/api/media/: status " + std::to_string(status) + ": " +
                    http::body_excerpt(response->body, response->cut));
    }
    // A cut reply is incomplete JSON; this names the size as the cause instead of a syntax error.
    if (response->cut) return fail("parse upload response: " + http::too_large_text(http::kJsonReplyCap));
    return parse_upload_response(response->body);
}

}  // namespace tv::host::media_pipeline
