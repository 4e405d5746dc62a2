// The desktop program: one App, run in the desktop shell until its window
// closes. Any outcome ends with status 0; a shell that cannot start says why
// on one line.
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
    auto st = tv::host::shell::run_desktop(port, args);
    if (!st) std::cerr << "Error: " << st.error().text() << "\n";
    return 0;
}
