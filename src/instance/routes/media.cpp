// Downloads and listings of media and vault files. Uploads stream through
// the server adapter (they never reach a route as one body) and end in
// Instance::finish_upload.
#include <charconv>

#include "instance/routes/helpers.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

HttpReply file_reply(const Instance& inst, const std::string& folder, const StoredFile& f, bool attachment) {
    HttpReply r;
    r.status = 200;
    // The reply's own type is blanked because the file's type travels in FileReply.
    r.content_type = "";
    FileReply file;
    file.path = inst.blobs().path_of(folder, f.id);
    file.size = f.byte_size;
    // Media goes out as plain bytes whatever type was recorded at upload; vault files keep their
    // stored type.
    file.content_type = folder == kMediaTable ? "application/octet-stream" : f.mime_type;
    if (attachment) {
        // Quotes and controls cannot break out of the header value.
        std::string safe;
        // The name a"b\c becomes a_b_c. The loop variable must stay unsigned: as a signed char,
        // UTF-8 bytes from 0x80 up would be negative, compare below 0x20 and turn into
        // underscores.
        for (unsigned char c : f.name) safe.push_back(c < 0x20 || c == '"' || c == '\\' || c == 0x7f ? '_' : static_cast<char>(c));
        file.disposition = "attachment; filename=\"" + safe + "\"";
    }
    r.file = std::move(file);
    return r;
}

}  // namespace

void add_media_routes(Router& router, Instance& inst) {
    router.add("GET", "/api/media/{}", [&inst](HttpRequest& req) -> RouteResult {
        const std::string& id = req.params[0];
        const auto sig = req.query.find("sig");
        // The presence of sig picks the path. A request with a bad signature is refused even if it
        // also carries a valid session.
        if (sig != req.query.end()) {
            const auto exp = req.query.find("expires");
            std::int64_t expires = 0;
            bool parsed = false;
            if (exp != req.query.end()) {
                const auto& s = exp->second;
                // from_chars stops at the first non-digit, so the end pointer is compared too:
                // "12x" parses 12 but leaves p short of the end and is refused.
                auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), expires);
                parsed = ec == std::errc() && p == s.data() + s.size();
            }
            // The order matters: verify runs only once expires has parsed and the id has the right
            // form.
            if (!parsed || !is_blob_id(id) || !inst.signer().verify(id, expires, sig->second)) {
                return fault_reply(Fault{Refusal::forbidden, "invalid signed URL"});
            }
            // expires is in seconds and now_ms() in milliseconds: expires=1700 still passes at
            // 1700000 and is refused at 1700001.
            if (expires * 1000 < now_ms()) return fault_reply(Fault{Refusal::forbidden, "signed URL expired"});
        } else {
            TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        }
        if (!is_blob_id(id)) return fault_reply(Fault{Refusal::not_found, "no such media"});
        // Two layers are unwrapped: the macro answers a store refusal, then an empty value inside
        // means that no such blob is recorded.
        TV_REPLY_TRY(found, inst.store().blob(kMediaTable, id));
        if (!*found) return fault_reply(Fault{Refusal::not_found, "no such media"});
        return file_reply(inst, kMediaTable, **found, false);
    });

    router.add("DELETE", "/api/media/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        const std::string& id = req.params[0];
        if (!is_blob_id(id)) return fault_reply(Fault{Refusal::not_found, "no such media"});
        // The store goes first because it checks the request against user_id; on a refusal the
        // macro returns before the blob is touched.
        TV_REPLY_TRY(done, inst.store().delete_blob(kMediaTable, caller->user_id, id));
        inst.blobs().remove(kMediaTable, id);
        return HttpReply::empty(204);
    });

    router.add("GET", "/api/files", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(list, inst.store().list_blobs(kFilesTable, caller->user_id));
        json out = json::array();
        const std::string base = inst.base_url(req);
        for (const auto& f : *list) out.push_back(vault_file_json(f, base));
        return HttpReply::json(200, {{"files", out}});
    });

    router.add("GET", "/api/files/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        const std::string& id = req.params[0];
        if (!is_blob_id(id)) return fault_reply(Fault{Refusal::not_found, "no such file"});
        TV_REPLY_TRY(found, inst.store().blob(kFilesTable, id));
        // Another user's file gets the same answer as a missing one, so the reply does not reveal
        // that the id exists.
        if (!*found || (*found)->user_id != caller->user_id) {
            return fault_reply(Fault{Refusal::not_found, "no such file"});
        }
        return file_reply(inst, kFilesTable, **found, true);
    });

    router.add("DELETE", "/api/files/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        const std::string& id = req.params[0];
        if (!is_blob_id(id)) return fault_reply(Fault{Refusal::not_found, "no such file"});
        // Same order as for media: the blob is removed only after the store has accepted the
        // delete.
        TV_REPLY_TRY(done, inst.store().delete_blob(kFilesTable, caller->user_id, id));
        inst.blobs().remove(kFilesTable, id);
        return HttpReply::empty(204);
    });
}

}  // namespace tv::instance
