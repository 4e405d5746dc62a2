/*
 * Keeps secrets in the OS store: get, set and remove address an item through item_for, so a key
 * written by one is found by the others, and page_get softens get's answer for the page.
 */
#include "host/base/secrets/store.hpp"

#include "host/base/secrets/service.hpp"

namespace tv::host::secrets {
namespace {

ItemRef item_for(std::string_view key) { return ItemRef{kServiceName, "account", key}; }

}  // namespace

Result<std::string> get(std::string_view key) {
    auto found = lookup(item_for(key));
    if (!found) return fail(found.error());
    if (!*found) return fail(kNotFound);
    return to_string(**found);
}

Status set(std::string_view key, std::string_view value) {
    if (value.size() > kMaxValueBytes) return fail(kTooBig);
    const std::string label = std::string(kServiceName) + ":" + std::string(key);
    return store(item_for(key), label, as_bytes(value), "text/plain");
}

Status remove(std::string_view key) { return clear(item_for(key)); }

Result<std::string> page_get(std::string_view key) {
    auto value = get(key);
    // Only absence turns into an empty string; a failing store still reaches the caller as an
    // error.
    if (!value && value.error().is(kNotFound)) return std::string();
    return value;
}

}  // namespace tv::host::secrets
