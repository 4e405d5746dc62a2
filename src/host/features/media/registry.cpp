/*
 * Hands out random tokens for media paths and resolves them again, using two maps under one mutex:
 * token to path, and media id to its current token. A lookup by media id goes through both maps,
 * so it needs the id's token to be still registered. Tokens are drawn before the lock is taken,
 * and disk work waits until it is released.
 */
#include "host/features/media/registry.hpp"

#include <system_error>

#include "host/features/media/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tv::host::media {

Result<std::string> Registry::register_path(fs::path path) {
    auto token = new_token();
    if (!token) return fail(token.error());
    std::lock_guard lock(mu_);
    by_token_.insert_or_assign(*token, std::move(path));
    return *token;
}

Result<std::string> Registry::register_for_media(const std::string& media_id, fs::path path) {
    auto token = new_token();
    if (!token) return fail(token.error());
    std::lock_guard lock(mu_);
    by_token_.insert_or_assign(*token, std::move(path));
    // A repeated media id moves to the new token, while its earlier token stays in by_token_ and
    // still resolves through lookup().
    by_media_.insert_or_assign(media_id, *token);
    return *token;
}

std::optional<fs::path> Registry::lookup(const std::string& token) const {
    std::lock_guard lock(mu_);
    auto it = by_token_.find(token);
    if (it == by_token_.end()) return std::nullopt;
    return it->second;
}

std::optional<MediaHit> Registry::lookup_media(const std::string& media_id) const {
    MediaHit hit;
    {
        std::lock_guard lock(mu_);
        auto m = by_media_.find(media_id);
        if (m == by_media_.end()) return std::nullopt;
        auto t = by_token_.find(m->second);
        if (t == by_token_.end() || t->second.empty()) return std::nullopt;
        hit = {m->second, t->second};
    }
    std::error_code ec;
    // An error from the check counts as a missing file.
    if (!fs::exists(hit.path, ec) || ec) return std::nullopt;
    return hit;
}

void Registry::purge_all() {
    {
        std::lock_guard lock(mu_);
        by_token_.clear();
        by_media_.clear();
    }
    delete_files_in(dir_);
}

}  // namespace tv::host::media
