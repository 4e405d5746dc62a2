#pragma once
// Runs the desktop program around the application object: one instance per
// user, the window and page, start-up on its own thread, the GTK loop until
// the window closes (or SIGTERM, SIGINT or SIGHUP asks for the same), then
// shut-down, with the instance lock held until shut-down has finished.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/base/shell_api/app_port.hpp"

namespace tv::host::shell {

class GtkShell;

struct DesktopOptions {
    // Where the web view keeps its data; empty: <config>/Tessivane/webview2.
    std::filesystem::path web_view_data;
    // How long a later launch waits for a running instance that is starting
    // or shutting down and so takes no hand-overs.
    std::chrono::milliseconds launch_patience{10000};
    // How long shut-down waits for the page's running calls to end after
    // the application's work was cancelled.
    std::chrono::milliseconds calls_bound{10000};
    // Called on the main thread once the window exists, before the loop
    // runs (a test host adds its control channel here).
    std::function<void(GtkShell&)> on_window;
};

struct DesktopEnd {
    // Some page call was still running when shut-down stopped waiting: the
    // application object must not be destroyed (exit without destructors).
    bool calls_left_running = false;
};

// `args` are the command-line arguments without the program path. Returns
// when the window has closed and shut-down has run, at once after handing
// the arguments to an instance that is already running, or with an error
// when the shell cannot start (then neither start-up nor shut-down runs).
Result<DesktopEnd> run_desktop(AppPort& app, const std::vector<std::string>& args, const DesktopOptions& options = {});

}  // namespace tv::host::shell
