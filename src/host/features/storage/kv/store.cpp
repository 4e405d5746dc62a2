/*
 * Keeps each key's value in a file of its own and runs the operations one at a time under a single
 * mutex. Reading, writing and removing turn the key into a path through file_name and leave the
 * work to the file helpers; keys goes the other way, listing the folder and mapping names back
 * through key_for_file. The folder is created on opening, before a Store object exists.
 */
#include "host/features/storage/kv/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/user_dirs.hpp"
#include "host/base/files/file_ops.hpp"
#include "host/base/files/private_dir.hpp"
#include "host/features/storage/kv/file_name.hpp"

namespace tv::host::kv {
namespace {

// Names of the folder's non-folder entries, sorted byte by byte. nullopt when
// the folder does not exist.
Result<std::optional<std::vector<std::string>>> list_files(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT) return std::optional<std::vector<std::string>>{};
        return fail("open " + dir.string() + ": " + errno_text(errno));
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells the two apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                // Saved first, because closedir may overwrite errno.
                const int err = errno;
                ::closedir(d);
                return fail("readdirent " + dir.string() + ": " + errno_text(err));
            }
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        // Some file systems do not report a type. The link itself is examined, so a link to a
        // folder stays in the list, as does an entry whose stat fails.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
        }
        if (type == DT_DIR) continue;
        names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());  // std::string compares as unsigned bytes
    return std::optional<std::vector<std::string>>(std::move(names));
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open() {
    auto config = user_config_dir();
    if (!config) return fail(config.error());
    return open_folder(*config / "Tessivane" / "appstore");
}

Result<std::unique_ptr<Store>> Store::open_folder(const std::filesystem::path& dir) {
    if (auto st = files::make_private_dirs(dir); !st) return fail(st.error());
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<Store>(new Store(dir));
}

std::filesystem::path Store::path(std::string_view key) const { return dir_ / file_name(key); }

Result<std::optional<std::string>> Store::get(std::string_view key) {
    std::lock_guard lock(mu_);
    auto data = files::read_if_exists(path(key));
    if (!data) return fail(data.error());
    if (!*data) return std::optional<std::string>{};
    return std::optional<std::string>(to_string(**data));
}

Status Store::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(mu_);
    return write_file_atomic(path(key), as_bytes(value), Durability::kNoSync);
}

Status Store::remove(std::string_view key) {
    std::lock_guard lock(mu_);
    return files::remove_if_exists(path(key));
}

Status Store::multi_remove(const std::vector<std::string>& keys) {
    std::lock_guard lock(mu_);
    std::optional<Error> first;
    for (const auto& key : keys) {
        // Calling remove() here would lock mu_ a second time, and std::mutex is not recursive.
        auto st = files::remove_if_exists(path(key));
        if (!st && !first) first = st.error();
    }
    if (first) return fail(std::move(*first));
    return {};
}

Result<std::vector<std::string>> Store::keys() {
    std::lock_guard lock(mu_);
    auto names = list_files(dir_);
    if (!names) return fail(names.error());
    std::vector<std::string> out;
    if (!*names) return out;
    // Sorted names give sorted keys, since hex keeps byte order and "." sorts below the digits:
    // "61.val" (key "a") comes before "6162.val" (key "ab").
    for (const auto& name : **names) {
        if (auto key = key_for_file(name)) out.push_back(std::move(*key));
    }
    return out;
}

}  // namespace tv::host::kv
