// The desktop program: one App, run in the desktop shell until its window
// closes. Any outcome ends with status 0; a shell that cannot start says why
// on one line.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/shell/gtk/desktop_run.hpp"

int main(int argc, char** argv) {
    static tv::host::App app;  // lives until the process ends
    static tv::host::DesktopPort port(app, tv::host::default_startup_steps());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto end = tv::host::shell::run_desktop(port, args);
    if (!end) std::cerr << "Error: " << end.error().text() << "\n";
    // A page call that outlived shut-down's wait may still use the App:
    // leave without destroying it.
    if (end && end->calls_left_running) std::_Exit(0);
    return 0;
}
