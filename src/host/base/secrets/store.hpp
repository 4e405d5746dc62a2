#pragma once
// The page's secrets in the OS secret store. One item per key, under the
// service's schema with the key as its `account` attribute and the label
// "cloud.tessivane.desktop:" + key, so a person browsing the keyring can tell
// what each entry is. Nothing is cached: every call goes to the store.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tv::host::secrets {

inline constexpr std::string_view kServiceName = "cloud.tessivane.desktop";
inline constexpr std::size_t kMaxValueBytes = 2560;

inline constexpr Sentinel kNotFound{"secrets: not found"};
inline constexpr Sentinel kTooBig{"data passed to Set was too big"};

// The value; kNotFound when the key has no secret.
Result<std::string> get(std::string_view key);
// Values over kMaxValueBytes fail with kTooBig and store nothing.
Status set(std::string_view key, std::string_view value);
// Deleting an absent secret succeeds.
Status remove(std::string_view key);

// What the page receives: an absent secret reads as "".
Result<std::string> page_get(std::string_view key);

}  // namespace tv::host::secrets
