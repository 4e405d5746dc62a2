// The page's key-value store and its secrets in the OS secret store.
#include "host/app/app.hpp"
#include "host/kv/page_access.hpp"
#include "host/secrets/store.hpp"

namespace tv::host {

// Calling get() inside the argument keeps a handle returned by value alive until the kv call ends;
// a raw pointer saved beforehand could dangle. The other KV methods follow the same pattern.
bool App::KVAvailable() const { return kv::page_available(app_store().get()); }

// The Result carries a failure, while the optional inside it lets a successful read report that
// there is no value.
Result<std::optional<std::string>> App::KVGet(const std::string& key) const {
    return kv::page_get(app_store().get(), key);
}

Status App::KVSet(const std::string& key, const std::string& value) const {
    return kv::page_set(app_store().get(), key, value);
}

Status App::KVRemove(const std::string& key) const { return kv::page_remove(app_store().get(), key); }

Status App::KVMultiRemove(const std::vector<std::string>& keys) const {
    return kv::page_multi_remove(app_store().get(), keys);
}

Result<std::vector<std::string>> App::KVKeys() const { return kv::page_keys(app_store().get()); }

// The secret methods do not go through app_store().
Result<std::string> App::SecretGet(const std::string& key) const { return secrets::page_get(key); }

Status App::SecretSet(const std::string& key, const std::string& value) const { return secrets::set(key, value); }

Status App::SecretDelete(const std::string& key) const { return secrets::remove(key); }

}  // namespace tv::host
