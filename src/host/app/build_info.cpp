/*
 * Supplies the build's version text and the fixed platform name.
 */
#include "host/app/build_info.hpp"

#include "host/base/build_settings/build_settings.hpp"

namespace tv::host {

BuildInfo build_info() { return {std::string(build::version()), "linux"}; }

}  // namespace tv::host
