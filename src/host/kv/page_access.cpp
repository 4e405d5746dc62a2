/*
 * Puts a null check in front of the store's operations: a null pointer gives kNotInitialized,
 * otherwise the call is forwarded and the store's own result returned unchanged.
 */
#include "host/kv/page_access.hpp"

namespace tv::host::kv {

bool page_available(const Store* store) { return store != nullptr; }

// The pointer is neither kept nor locked here, so the caller must keep the store alive throughout
// the call.
Result<std::optional<std::string>> page_get(Store* store, std::string_view key) {
    if (store == nullptr) return fail(kNotInitialized);
    return store->get(key);
}

Status page_set(Store* store, std::string_view key, std::string_view value) {
    if (store == nullptr) return fail(kNotInitialized);
    return store->set(key, value);
}

Status page_remove(Store* store, std::string_view key) {
    if (store == nullptr) return fail(kNotInitialized);
    return store->remove(key);
}

Status page_multi_remove(Store* store, const std::vector<std::string>& keys) {
    if (store == nullptr) return fail(kNotInitialized);
    return store->multi_remove(keys);
}

Result<std::vector<std::string>> page_keys(Store* store) {
    if (store == nullptr) return fail(kNotInitialized);
    return store->keys();
}

}  // namespace tv::host::kv
