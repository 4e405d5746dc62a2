#pragma once
// Starting the staged installer so that it outlives us: detached in a
// session of its own (its own process group, no controlling terminal),
// standard streams on /dev/null, working folder "/", no descriptors of ours,
// default signal handling, and the single argument "/S" (silent install).
// We never wait for it; it is not even our child, so no zombie is left
// behind whether or not we are still running when it ends.
#include <filesystem>

#include "common/error.hpp"

namespace tv::host::updater {

// Returns once the installer program has been started (its exec succeeded),
// or the error of starting it: "start <path>: <reason>".
Status relaunch(const std::filesystem::path& installer);

}  // namespace tv::host::updater
