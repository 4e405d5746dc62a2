#pragma once
// A duration written the way our messages print periods: "1m0s", "2s",
// "300ms", "1.5s", "1h0m0s" (hours, minutes and seconds with a decimal
// fraction; below one second, milliseconds or smaller units).
#include <chrono>
#include <string>

namespace tv::http {

std::string duration_text(std::chrono::nanoseconds d);

}  // namespace tv::http
