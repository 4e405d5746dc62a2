/*
 * Forwards the page's storage calls, the key-value ones to the published store and the secret ones
 * to the functions in secrets. Each key-value operation first gets the store through open_store,
 * which fails with kNotInitialized while none is published; the secret calls do not depend on it.
 */
#include "host/features/storage/page_storage.hpp"

#include "host/base/secrets/store.hpp"

namespace tv::host::storage {

void PageStorage::publish(std::unique_ptr<kv::Store> store) {
    // The release pairs with the acquire in app_store: a thread that sees the pointer also sees
    // the finished store behind it.
    store_.store(std::shared_ptr<kv::Store>(std::move(store)), std::memory_order_release);
}

Result<std::shared_ptr<kv::Store>> PageStorage::open_store() const {
    auto store = app_store();
    if (!store) return fail(kNotInitialized);
    // Returned as a shared_ptr, so the caller keeps the store alive for as long as its operation
    // runs.
    return store;
}

bool PageStorage::KVAvailable() const { return app_store() != nullptr; }

Result<std::optional<std::string>> PageStorage::KVGet(const std::string& key) const {
    TV_TRY(store, open_store());
    return (*store)->get(key);
}

Status PageStorage::KVSet(const std::string& key, const std::string& value) const {
    TV_TRY(store, open_store());
    return (*store)->set(key, value);
}

Status PageStorage::KVRemove(const std::string& key) const {
    TV_TRY(store, open_store());
    return (*store)->remove(key);
}

Status PageStorage::KVMultiRemove(const std::vector<std::string>& keys) const {
    TV_TRY(store, open_store());
    return (*store)->multi_remove(keys);
}

Result<std::vector<std::string>> PageStorage::KVKeys() const {
    TV_TRY(store, open_store());
    return (*store)->keys();
}

Result<std::string> PageStorage::SecretGet(const std::string& key) const { return secrets::page_get(key); }

Status PageStorage::SecretSet(const std::string& key, const std::string& value) const {
    return secrets::set(key, value);
}

Status PageStorage::SecretDelete(const std::string& key) const { return secrets::remove(key); }

}  // namespace tv::host::storage
