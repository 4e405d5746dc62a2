/*
 * Translates between the media records and the page's JSON: the to_json overloads build the
 * outgoing objects, and save_download_entry_from checks types before reading, so a wrong one
 * returns an error instead of a thrown exception.
 */
#include "host/features/media/media_records.hpp"

namespace tv::host::media {

using nlohmann::json;

json to_json(const EncryptedMediaPick& r) {
    return {{"canceled", r.canceled},       {"mediaId", r.media_id}, {"url", r.url},
            {"key", r.key},                 {"mime", r.mime},        {"name", r.name},
            {"size", r.size},               {"alg", r.alg},          {"chunkSize", r.chunk_size},
            {"width", r.width},             {"height", r.height},    {"previewToken", r.preview_token}};
}

json to_json(const DecryptedMediaResult& r) { return {{"token", r.token}, {"plaintextSize", r.plaintext_size}}; }

json to_json(const SaveMediaResult& r) { return {{"canceled", r.canceled}, {"path", r.path}}; }

json to_json(const SaveDownloadResult& r) {
    // An unset list becomes null, an empty one []; both branches are json because the conditional
    // needs one type.
    return {{"canceled", r.canceled}, {"paths", r.paths ? json(*r.paths) : json(nullptr)}};
}

Result<SaveDownloadEntry> save_download_entry_from(const json& j) {
    SaveDownloadEntry e;
    if (j.is_null()) return e;
    if (!j.is_object()) return fail(std::string("expected an object, got ") + j.type_name());
    // {"url": "a", "name": null} gives url "a" and an empty name; {"name": 5} fails with "name:
    // expected text, got number".
    for (auto [key, field] : {std::pair{"url", &e.url}, std::pair{"name", &e.name}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return fail(std::string(key) + ": expected text, got " + it->type_name());
        *field = it->get<std::string>();
    }
    return e;
}

}  // namespace tv::host::media
