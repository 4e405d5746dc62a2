#include "host/app/build_info.hpp"

#ifndef TESSIVANE_VERSION
#error "TESSIVANE_VERSION must be set by the build"
#endif

namespace tv::host {

BuildInfo build_info() { return {TESSIVANE_VERSION, "linux"}; }

}  // namespace tv::host
