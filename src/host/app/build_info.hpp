#pragma once
// Build settings of this release.
#include <string>

namespace tv::host {

struct BuildInfo {
    std::string version;   // three dot-separated numbers
    std::string platform;  // what the page is told it runs on
};
BuildInfo build_info();

}  // namespace tv::host
