/*
 * Prepares the per-user media folder, clears files out of it and makes random names. Both cleanup
 * functions look at one folder level and carry on past a file that cannot be deleted. The names
 * build on each other: new_token() draws the random part, and random_filename() puts prefix and
 * extension around it.
 */
#include "host/features/media/temp_dir.hpp"

#include <system_error>

#include "common/hex.hpp"
#include "common/random.hpp"
#include "common/user_dirs.hpp"
#include "host/base/files/private_dir.hpp"

namespace fs = std::filesystem;

namespace tv::host::media {

Result<fs::path> temp_dir() {
    auto cache = user_cache_dir();
    if (!cache) return fail(cache.error());
    fs::path dir = *cache / "Tessivane" / "media";
    // Decrypted media lands here: keep it private to the user.
    if (auto st = files::keep_private_dir(dir); !st) return fail(st.error());
    return dir;
}

void sweep_stale(const fs::path& dir) { sweep_stale(dir, fs::file_time_type::clock::now()); }

void sweep_stale(const fs::path& dir, fs::file_time_type now) {
    const auto cutoff = now - std::chrono::hours(24);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        std::error_code entry_ec;
        if (entry.is_directory(entry_ec) || entry_ec) continue;
        const auto mtime = entry.last_write_time(entry_ec);
        // A file exactly 24 hours old goes: with now at Tuesday 12:00, one changed Monday 12:00 is
        // deleted and one changed Monday 12:01 stays.
        if (entry_ec || mtime > cutoff) continue;
        fs::remove(entry.path(), entry_ec);
    }
}

void delete_files_in(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        std::error_code entry_ec;
        // Unlike in sweep_stale, a failed type check does not skip the entry: is_directory then
        // returns false and the removal is still tried.
        if (entry.is_directory(entry_ec)) continue;
        fs::remove(entry.path(), entry_ec);
    }
}

Result<std::string> new_token() {
    std::uint8_t raw[16];
    if (auto st = random_fill(raw); !st) return fail(st.error());
    return hex::encode(raw);
}

Result<std::string> random_filename(std::string_view prefix, std::string_view extension) {
    auto token = new_token();
    if (!token) return fail(token.error());
    std::string name(prefix);
    name.push_back('-');
    name.append(*token);
    // "jpg" and ".jpg" both end the name in ".jpg"; an empty extension adds no dot.
    if (!extension.empty() && extension.front() != '.') name.push_back('.');
    name.append(extension);
    return name;
}

std::string extension_of(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // Searching only the last path component keeps "a.d/file" without an extension; "x.tar.gz"
    // gives ".gz".
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return {};
    return std::string(base.substr(dot));
}

}  // namespace tv::host::media
