#pragma once
#include <chrono>
#include <string>

namespace tv {

// UTC time as RFC 3339: "2025-03-04T09:11:12.5Z" — the fraction has its
// trailing zeros dropped and is left out entirely when it is zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tv
