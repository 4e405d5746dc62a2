#pragma once
// Identifiers for notifications: 16 random bytes as 32 lower-case hex digits,
// new for every notification.
#include <functional>
#include <span>
#include <string>

#include "common/error.hpp"

namespace tv::host::notify {

// Fills its buffer from a cryptographic random source.
using RandomFill = std::function<Status(std::span<std::uint8_t>)>;

// Fails with "notify: mint id: " and the random source's error.
Result<std::string> new_id(const RandomFill& fill);

}  // namespace tv::host::notify
