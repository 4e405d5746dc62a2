#pragma once
// Runs the desktop program around the application object: one instance per
// user, the window and page, start-up on its own thread, the GTK loop until
// the window closes, then shut-down.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/shell_api/app_port.hpp"

namespace tv::host::shell {

// `args` are the command-line arguments without the program path. Returns
// when the window has closed and shut-down has run, at once after handing
// the arguments to an instance that is already running, or with an error
// when the shell cannot start (then neither start-up nor shut-down runs).
Status run_desktop(AppPort& app, const std::vector<std::string>& args);

}  // namespace tv::host::shell
