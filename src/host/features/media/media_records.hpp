#pragma once
// The records the media methods give the page (and the one they take), with
// the page's lowerCamelCase keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tv::host::media {

// A picked, encrypted and uploaded attachment. When the user cancelled the
// dialog only `canceled` is set.
struct EncryptedMediaPick {
    bool canceled = false;
    std::string media_id, url, key, mime, name;
    std::int64_t size = 0, alg = 0, chunk_size = 0;
    std::int64_t width = 0, height = 0;
    std::string preview_token;
};

struct DecryptedMediaResult {
    std::string token;
    std::int64_t plaintext_size = 0;
};

struct SaveMediaResult {
    bool canceled = false;
    std::string path;
};

struct SaveDownloadEntry {
    std::string url;
    std::string name;
};

// `paths` is null when the user cancelled.
struct SaveDownloadResult {
    bool canceled = false;
    std::optional<std::vector<std::string>> paths;
};

nlohmann::json to_json(const EncryptedMediaPick& r);
nlohmann::json to_json(const DecryptedMediaResult& r);
nlohmann::json to_json(const SaveMediaResult& r);
nlohmann::json to_json(const SaveDownloadResult& r);

// One entry as the page sends it: an object whose `url` and `name` are texts
// (absent or null: empty; other keys ignored), or null for an empty entry.
Result<SaveDownloadEntry> save_download_entry_from(const nlohmann::json& j);

}  // namespace tv::host::media
