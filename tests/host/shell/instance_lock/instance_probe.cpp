// A separate process for the single-instance tests. Usage:
//   shell_instance_probe <runtime dir> [args...]
// Takes the instance lock if it can: then prints "primary", prints every
// hand-over it receives as one JSON line, and runs until stdin closes.
// Otherwise hands its arguments and working folder to the holder and exits
// 0, or 1 when the hand-over fails.
#include <unistd.h>

#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/shell/instance_lock/single_instance.hpp"

using namespace tv::host::shell;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::filesystem::path dir = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    auto lock = InstanceLock::acquire(dir);
    if (!lock) {
        std::cerr << lock.error().text() << "\n";
        return 1;
    }
    if (!*lock) {
        char cwd[4096];
        auto st = send_handover(dir, {args, ::getcwd(cwd, sizeof cwd) ? cwd : ""});
        if (!st) std::cerr << st.error().text() << "\n";
        return st ? 0 : 1;
    }
    std::mutex out_mu;
    auto st = (*lock)->listen([&](Handover h) {
        std::lock_guard l(out_mu);
        std::cout << nlohmann::json{{"args", h.args}, {"cwd", h.working_dir}}.dump() << std::endl;
    });
    if (!st) return 1;
    std::cout << "primary" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
