#pragma once
// The host's diagnostic log: one line per event on standard error, each behind
// the local date and time as "2006/01/02 15:04:05 ".
#include <string_view>

namespace tv {

void log_line(std::string_view text);

}  // namespace tv
