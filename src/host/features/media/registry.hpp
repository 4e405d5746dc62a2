#pragma once
// Tokens under which media files are shown to the page ("/desktop-media/" +
// token), and which decrypted file belongs to each received media id. Tokens
// live only in memory for one run; the page never sees a path.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/error.hpp"

namespace tv::host::media {

struct MediaHit {
    std::string token;
    std::filesystem::path path;
};

class Registry {
public:
    explicit Registry(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }

    Result<std::string> register_path(std::filesystem::path path);
    // As register_path, and records the token as the media id's current one.
    Result<std::string> register_for_media(const std::string& media_id, std::filesystem::path path);

    // The path a token was handed out for in this run; no disk access.
    std::optional<std::filesystem::path> lookup(const std::string& token) const;
    // The media id's token and path, only when that file still exists on disk.
    std::optional<MediaHit> lookup_media(const std::string& media_id) const;

    // Forgets every token and deletes every file directly in the folder.
    void purge_all();

private:
    const std::filesystem::path dir_;
    mutable std::mutex mu_;  // guards both maps; never held across disk access
    std::unordered_map<std::string, std::filesystem::path> by_token_;
    std::unordered_map<std::string, std::string> by_media_;
};

}  // namespace tv::host::media
