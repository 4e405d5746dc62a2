#pragma once
// The store as the page sees it through App: the store may not be open (start-up
// has not reached it yet, or opening failed), and then every call but
// `available` fails with the fixed "not initialized" error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "host/kv/store.hpp"

namespace tv::host::kv {

inline constexpr Sentinel kNotInitialized{"kv: app store not initialized"};

// `store` is App's app store slot; nullptr while it is not open.
bool page_available(const Store* store);
Result<std::optional<std::string>> page_get(Store* store, std::string_view key);
Status page_set(Store* store, std::string_view key, std::string_view value);
Status page_remove(Store* store, std::string_view key);
Status page_multi_remove(Store* store, const std::vector<std::string>& keys);
Result<std::vector<std::string>> page_keys(Store* store);

}  // namespace tv::host::kv
