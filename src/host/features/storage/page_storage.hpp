#pragma once
// The page's storage: its key-value store (opened by start-up; until then,
// or when opening failed, every call but KVAvailable fails with the fixed
// "not initialized" error) and its secrets in the OS secret store.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/features/storage/kv/store.hpp"

namespace tv::host::storage {

inline constexpr Sentinel kNotInitialized{"kv: app store not initialized"};

class PageStorage {
public:
    PageStorage() = default;
    PageStorage(const PageStorage&) = delete;
    PageStorage& operator=(const PageStorage&) = delete;

    // Start-up publishes the opened store once; readers see none or all of it.
    void publish(std::unique_ptr<kv::Store> store);
    std::shared_ptr<kv::Store> app_store() const { return store_.load(std::memory_order_acquire); }

    bool KVAvailable() const;
    Result<std::optional<std::string>> KVGet(const std::string& key) const;
    Status KVSet(const std::string& key, const std::string& value) const;
    Status KVRemove(const std::string& key) const;
    Status KVMultiRemove(const std::vector<std::string>& keys) const;
    Result<std::vector<std::string>> KVKeys() const;

    // An absent secret reads as "".
    Result<std::string> SecretGet(const std::string& key) const;
    Status SecretSet(const std::string& key, const std::string& value) const;
    Status SecretDelete(const std::string& key) const;

private:
    Result<std::shared_ptr<kv::Store>> open_store() const;

    std::atomic<std::shared_ptr<kv::Store>> store_;
};

}  // namespace tv::host::storage
