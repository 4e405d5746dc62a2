#pragma once
// The page's persistent key-value store: text values under text keys, one
// file per key in <config>/Tessivane/appstore, values stored as given.
// Values are not secret (secrets go to the OS secret store), so files are not
// sealed, and writes are atomic but not flushed: losing the last write on a
// power cut is acceptable, a torn value is not.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tv::host::kv {

class Store {
public:
    // Opens the store in the user's configuration folder, creating it (0700).
    static Result<std::unique_ptr<Store>> open();
    // Opens the store in `dir`, creating it (0700). For callers that manage
    // their own folder (tests, tools).
    static Result<std::unique_ptr<Store>> open_folder(const std::filesystem::path& dir);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The value, or nullopt when the key is absent (also when the folder has
    // disappeared). Other read errors are returned.
    Result<std::optional<std::string>> get(std::string_view key);
    Status set(std::string_view key, std::string_view value);
    // Removing an absent key succeeds.
    Status remove(std::string_view key);
    // Removes every key; failures do not stop the batch, the first is returned.
    Status multi_remove(const std::vector<std::string>& keys);
    // Listable keys in ascending byte order; a missing folder lists nothing.
    Result<std::vector<std::string>> keys();

    const std::filesystem::path& folder() const { return dir_; }

private:
    explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path path(std::string_view key) const;

    // One operation at a time, whole batches and listings included.
    std::mutex mu_;
    const std::filesystem::path dir_;
};

}  // namespace tv::host::kv
